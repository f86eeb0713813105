// An outside client for the figures of ControlServerPipelineBench, which runs it in every case
// beside its own client, under the same pinning; or run by hand against servers already listening
// (`zentrova serve --port P`, or the bench's node `ws` echo server):
//
//   NODE_PATH=tests/peers/node_modules node bench/control_client.js MODE SECONDS|turns METHOD KEY URL PID [URL PID ...]
//
// MODE: pipelined (64 requests in flight), one (one at a time) or steady (1,000 requests a second,
// one at a time). METHOD: getValue or setValue, the bench's two requests. KEY: the masking key as 8
// hexadecimal digits, the one the bench's own client masks with, so that both send the very same
// bytes (a zero key would spare a `ws` server its unmasking, and only with this client). Each
// server's PID (or - for none) gives the processor time it spent, from /proc's per-thread scheduler
// counts, and how often its threads went to sleep or were pushed off their core per request. The
// servers take turns in slices of a twentieth of a second, SECONDS each in all, so that a machine
// busy for a while weighs on each alike: the bench sets their figures against each other, and a
// rate measured a few seconds apart on a loaded machine says more about the load than about the
// server. One at a time, they take turns request by request within a slice of them all (a twentieth
// of a second each): a server then has the others' round trips between two of its requests and is
// asleep when the next comes, however quickly a client turns a reply into a request, as a
// one-at-a-time client far away finds it; taking turns a slice each, the bench's own client,
// quicker than this one, caught node's echo server before it was back asleep after its write for
// most requests of some cases, and this client for almost none. A server's rate is then its
// requests over the sum of its own round trips, each timed from just before the send to the reply's
// 'message' callback, without this client's own time from a reply to the next send; its processor
// time and thread switches are counted over the slice, and this client's sleeps and processor time
// just before and after each round trip. With "turns" for SECONDS, it is driven as the tests' node
// peers are: it says {"event":"ready"} once connected, with its process id and its sockets'
// descriptors (one a server, in order), takes one slice at each server for every {"command":"turn"}
// on its standard input (one at a time, a slice at them all), answering {"event":"turned"}, and
// gives its figures for {"command":"figures"} or when that input ends. Pipelining, the bench sets
// those sockets to wake this client only once four replies have come, as its own client's do (node
// has no call for that), and lowers it again when this client says {"event":"drain","server":N}: it
// is taking the last replies of a slice at server N, which may be fewer. Run by hand, it is woken
// whenever anything has come. The bench drives it so, so that this client's slices and its own
// client's alternate and both see the servers in the same state (a node server's cost a request
// moves by half within seconds after a busy case). As the bench does, pin the servers to one core
// by hand (taskset -a -p -c N PID), for the busy core with a busy process there (taskset -c N sh -c
// 'while :; do :; done'), and this client elsewhere (taskset -c M node ...).
'use strict';
const fs = require('fs');
const os = require('os');
const WebSocket = require('ws');

const [mode = 'pipelined', secondsText = '2', method = 'getValue', keyText = '', ...serverArguments] =
  process.argv.slice(2);
// Told when to take each turn, or taking them all at once for SECONDS.
const told = secondsText === 'turns';
const seconds = told ? 0 : Number(secondsText);
const sliceSeconds = 0.05;
const requests = {
  getValue: '{"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}}',
  setValue:
    '{"jsonrpc":"2.0","id":1,"method":"setValue","params":{"objectURI":"zentrova","key":"hostAppVersion","value":"bench"}}',
};
const requestText = requests[method];
if (!requestText) {
  console.error(`unknown method '${method}': getValue or setValue`);
  process.exit(2);
}
if (!['pipelined', 'one', 'steady'].includes(mode)) {
  console.error(`unknown mode '${mode}': pipelined, one or steady`);
  process.exit(2);
}
if (!/^[0-9a-fA-F]{8}$/.test(keyText)) {
  console.error(`the masking key must be 8 hexadecimal digits, not '${keyText}'`);
  process.exit(2);
}
if (serverArguments.length === 0 || serverArguments.length % 2 !== 0 || !(told || seconds > 0)) {
  console.error('usage: control_client.js MODE SECONDS|turns METHOD KEY URL PID [URL PID ...]');
  process.exit(2);
}
const key = Buffer.from(keyText, 'hex');
// Made once: the client spends its time on the exchange, not on encoding the same text again.
const request = Buffer.from(requestText);
const inFlight = mode === 'pipelined' ? 64 : 1;
const burst = Math.max(1, inFlight / 4);
// What the steady pace waits on, with a timeout finer than a millisecond.
const sleeper = new Int32Array(new SharedArrayBuffer(4));

function cpuSeconds(pid) {
  if (!pid) return 0;
  // The scheduler's own count in nanoseconds, summed over the server's threads, as the bench reads
  // it: /proc's utime and stime move in 10 ms ticks, too coarse for a few percent of a core.
  let nanoseconds = 0;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      nanoseconds += Number(fs.readFileSync(`/proc/${pid}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch (e) {
      // a thread that ended between the listing and the read
    }
  }
  return nanoseconds / 1e9;
}

// Thread switches of the server so far, summed over its threads: [went to sleep, pushed off].
function switches(pid) {
  const counts = [0, 0];
  if (!pid) return counts;
  for (const task of fs.readdirSync(`/proc/${pid}/task`)) {
    try {
      const status = fs.readFileSync(`/proc/${pid}/task/${task}/status`, 'utf8');
      counts[0] += Number(/^voluntary_ctxt_switches:\s*(\d+)/m.exec(status)[1]);
      counts[1] += Number(/^nonvoluntary_ctxt_switches:\s*(\d+)/m.exec(status)[1]);
    } catch (e) {
      // a thread that ended between the listing and the read
    }
  }
  return counts;
}

// A client that costs less per message, so that the servers, not the client, set the pace: the
// replies' text is not checked (it is only counted).
function connect(url) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, {
      perMessageDeflate: false,
      skipUTF8Validation: true,
      generateMask: (mask) => key.copy(mask),
    });
    socket.once('error', reject);
    socket.once('open', () => {
      socket._socket.setNoDelay(true);
      // The first exchange only checks that the server answers; no slice counts it.
      socket.once('message', () => resolve(socket));
      socket.send(request, { binary: false });
    });
  });
}

// Sends count requests in one write.
function sendRequests(socket, count) {
  socket._socket.cork();
  for (let i = 0; i < count; ++i) socket.send(request, { binary: false });
  socket._socket.uncork();
}

// One slice against one server, pipelined or at a steady pace: from the first request sent to the
// last reply taken, with nothing left in flight at either end, so that the other server's slice
// finds this one idle.
function runSlice(socket, server, index) {
  return new Promise((resolve) => {
    let answered = 0;
    let sent = 0;
    let owed = 0;
    let stopping = false;
    let flushPending = false;
    const cpuBefore = cpuSeconds(server.pid);
    const switchesBefore = switches(server.pid);
    const clientSleepsBefore = process.resourceUsage().voluntaryContextSwitches;
    const clientCpuBefore = process.cpuUsage();
    const started = process.hrtime.bigint();
    const until = started + BigInt(Math.round(sliceSeconds * 1e9));
    const finish = () => {
      const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
      socket.off('message', onMessage);
      const switchesAfter = switches(server.pid);
      server.requests += answered;
      server.seconds += elapsed;
      server.cpu += cpuSeconds(server.pid) - cpuBefore;
      server.sleeps += switchesAfter[0] - switchesBefore[0];
      server.preempted += switchesAfter[1] - switchesBefore[1];
      server.clientSleeps += process.resourceUsage().voluntaryContextSwitches - clientSleepsBefore;
      const clientCpu = process.cpuUsage(clientCpuBefore);
      server.clientCpu += (clientCpu.user + clientCpu.system) / 1e6;
      resolve();
    };
    const send = (count) => {
      sendRequests(socket, count);
      sent += count;
    };
    // The replies that came in one read are all handled before anything else runs; the requests
    // owed for them then leave together, in one write, once at least a quarter of those in flight
    // are owed, as the bench's own client sends them: a pipelining client tops up in bursts, so how
    // fast a client reads never decides how small the servers' reads are.
    const sendOwed = () => {
      flushPending = false;
      if (stopping) return;
      // The clock is read once a read's worth of replies, not once a reply.
      if (process.hrtime.bigint() >= until) {
        stopping = true;
        if (answered === sent) finish();
        else if (told) console.log(JSON.stringify({ event: 'drain', server: index }));
        return;
      }
      if (owed < burst) return;
      send(owed);
      owed = 0;
    };
    // Paced by the clock, 1,000 a second, and one at a time as the bench's client is: each is sent
    // at its millisecond, or at once when the one before it was answered later than that, so a late
    // reply delays only the next request and two are never in flight together. The wait until that
    // millisecond blocks this thread, as the bench's own client sleeps: a timer of the event loop
    // fires at the next whole millisecond or later, and a pace a few tenths of a millisecond slower
    // leaves a server idle longer before each request, which costs node's own `ws` server more.
    const sendDue = () => {
      const due = started + BigInt(sent) * 1000000n;
      const now = process.hrtime.bigint();
      if (due > now) Atomics.wait(sleeper, 0, 0, Number(due - now) / 1e6);
      if (process.hrtime.bigint() >= until) {
        stopping = true;
        finish();
        return;
      }
      send(1);
    };
    const onMessage = () => {
      ++answered;
      if (stopping) {
        if (answered === sent) finish();
        return;
      }
      if (mode === 'steady') {
        sendDue();
        return;
      }
      ++owed;
      if (!flushPending) {
        flushPending = true;
        process.nextTick(sendOwed);
      }
    };
    socket.on('message', onMessage);
    if (mode === 'steady') {
      sendDue();
    } else {
      send(inFlight);
    }
  });
}

// A slice of every server's turn, one at a time, in which they take turns request by request: one
// request to the first, its reply taken, one to the next, and so on, until each has had a slice's
// time. Each server's time is the sum of its round trips, from just before the request is sent to
// its reply's 'message' callback; its processor time and thread switches are its deltas over the
// whole slice, as it does nothing while the others answer. This client's own sleeps and processor
// time are read just before and after each round trip, outside its time, so each server is
// charged with those of its own exchanges only.
function runTakingTurns(sockets, servers) {
  return new Promise((resolve) => {
    const cpuBefore = servers.map((server) => cpuSeconds(server.pid));
    const switchesBefore = servers.map((server) => switches(server.pid));
    const roundTrips = servers.map(() => 0n);
    const answered = servers.map(() => 0);
    const until = process.hrtime.bigint() + BigInt(Math.round(sliceSeconds * servers.length * 1e9));
    let more = true;
    let clientSleepsBefore = 0;
    let clientCpuBefore;
    let sent = 0n;
    const ask = (index) => {
      clientSleepsBefore = process.resourceUsage().voluntaryContextSwitches;
      clientCpuBefore = process.cpuUsage();
      sent = process.hrtime.bigint();
      sendRequests(sockets[index], 1);
    };
    const finish = () => {
      sockets.forEach((socket, index) => socket.off('message', onMessage[index]));
      servers.forEach((server, index) => {
        const switchesAfter = switches(server.pid);
        server.requests += answered[index];
        server.seconds += Number(roundTrips[index]) / 1e9;
        server.cpu += cpuSeconds(server.pid) - cpuBefore[index];
        server.sleeps += switchesAfter[0] - switchesBefore[index][0];
        server.preempted += switchesAfter[1] - switchesBefore[index][1];
      });
      resolve();
    };
    const onMessage = sockets.map((socket, index) => () => {
      const taken = process.hrtime.bigint();
      const clientCpu = process.cpuUsage(clientCpuBefore);
      servers[index].clientCpu += (clientCpu.user + clientCpu.system) / 1e6;
      servers[index].clientSleeps += process.resourceUsage().voluntaryContextSwitches - clientSleepsBefore;
      roundTrips[index] += taken - sent;
      ++answered[index];
      // Only after a whole round, so that every server answers as many.
      more = more && taken < until;
      const next = (index + 1) % sockets.length;
      if (next === 0 && !more) finish();
      else ask(next);
    });
    sockets.forEach((socket, index) => socket.on('message', onMessage[index]));
    ask(0);
  });
}

async function main() {
  const servers = [];
  for (let i = 0; i < serverArguments.length; i += 2)
    servers.push({
      url: serverArguments[i],
      pid: serverArguments[i + 1] === '-' ? undefined : serverArguments[i + 1],
      requests: 0,
      seconds: 0,
      cpu: 0,
      sleeps: 0,
      preempted: 0,
      clientSleeps: 0,
      clientCpu: 0,
    });
  const sockets = [];
  for (const server of servers) sockets.push(await connect(server.url));
  // A first turn each, not counted, as the bench's own client takes: a server just moved to its
  // core, or this client's code not yet compiled for the exchange, is slow for a while.
  const turn = async (measured) => {
    if (mode === 'one') return runTakingTurns(sockets, measured);
    for (let i = 0; i < servers.length; ++i) await runSlice(sockets[i], measured[i], i);
  };
  await turn(servers.map((server) => ({ ...server })));
  if (told) {
    // Node cannot set a socket option such as SO_RCVLOWAT; the program driving this client can,
    // on these descriptors of this process.
    const fds = sockets.map((socket) => socket._socket._handle.fd);
    console.log(JSON.stringify({ event: 'ready', pid: process.pid, fds }));
    for await (const line of require('readline').createInterface({ input: process.stdin })) {
      let command;
      try {
        command = JSON.parse(line).command;
      } catch (e) {
        command = undefined;
      }
      if (command === 'figures') break;
      if (command !== 'turn') {
        console.error(`unknown command '${line}': turn or figures`);
        process.exit(2);
      }
      await turn(servers);
      console.log(JSON.stringify({ event: 'turned' }));
    }
  } else {
    const slices = Math.max(1, Math.round(seconds / sliceSeconds));
    for (let slice = 0; slice < slices; ++slice) await turn(servers);
  }
  const figures = servers.map((server) => {
    const line = {
      url: server.url,
      requests_per_s: Math.round(server.requests / server.seconds),
      seconds: server.seconds.toFixed(2),
      client_sleeps_per_request: (server.clientSleeps / server.requests).toFixed(3),
      // This client's own processor time (all its threads) while it measured that server.
      client_cpu_percent: ((100 * server.clientCpu) / server.seconds).toFixed(2),
    };
    if (server.pid) {
      line.server_cpu_percent = ((100 * server.cpu) / server.seconds).toFixed(2);
      line.server_cpu_us = ((1e6 * server.cpu) / server.requests).toFixed(2);
      line.server_sleeps_per_request = (server.sleeps / server.requests).toFixed(3);
      line.server_preempted_per_request = (server.preempted / server.requests).toFixed(3);
    }
    return line;
  });
  console.log(JSON.stringify({ event: 'figures', mode, method, servers: figures, load_1min: os.loadavg()[0].toFixed(2) }));
  for (const socket of sockets) socket.terminate();
}

main().catch((e) => {
  console.error(e.message);
  process.exit(1);
});
