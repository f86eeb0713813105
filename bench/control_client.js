// An outside client for the figures of ControlServerPipelineBench, which runs it in every case
// beside its own client, under the same pinning; or run by hand against a server already listening
// (`zentrova serve --port P`, or the bench's node `ws` echo server):
//
//   NODE_PATH=tests/peers/node_modules node bench/control_client.js ws://127.0.0.1:P MODE [SECONDS] [PID] [METHOD]
//
// MODE: pipelined (64 requests in flight), one (one at a time) or steady (1,000 requests a second,
// one at a time). METHOD: getValue (the default) or setValue, the bench's two requests. With the
// server's PID (or - for none), also the processor time it spent, from /proc's per-thread
// scheduler counts, and how often its threads went to sleep or were pushed off their core per
// request. As the bench does, pin the server to one core by hand (taskset -a -p -c N PID), for the
// busy core with a busy process there (taskset -c N sh -c 'while :; do :; done'), and this client
// elsewhere (taskset -c M node ...).
'use strict';
const fs = require('fs');
const WebSocket = require('ws');

const [url, mode = 'pipelined', secondsText = '5', pidArgument, method = 'getValue'] = process.argv.slice(2);
const pidText = pidArgument === '-' ? undefined : pidArgument;
const seconds = Number(secondsText);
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
// Made once: the client spends its time on the exchange, not on encoding the same text again.
const request = Buffer.from(requestText);
const inFlight = mode === 'pipelined' ? 64 : 1;

function cpuSeconds() {
  if (!pidText) return 0;
  // The scheduler's own count in nanoseconds, summed over the server's threads, as the bench reads
  // it: /proc's utime and stime move in 10 ms ticks, too coarse for a few percent of a core.
  let nanoseconds = 0;
  for (const task of fs.readdirSync(`/proc/${pidText}/task`)) {
    try {
      nanoseconds += Number(fs.readFileSync(`/proc/${pidText}/task/${task}/schedstat`, 'utf8').split(' ')[0]);
    } catch (e) {
      // a thread that ended between the listing and the read
    }
  }
  return nanoseconds / 1e9;
}

// Thread switches of the server so far, summed over its threads: [went to sleep, pushed off].
function switches() {
  const counts = [0, 0];
  if (!pidText) return counts;
  for (const task of fs.readdirSync(`/proc/${pidText}/task`)) {
    try {
      const status = fs.readFileSync(`/proc/${pidText}/task/${task}/status`, 'utf8');
      counts[0] += Number(/^voluntary_ctxt_switches:\s*(\d+)/m.exec(status)[1]);
      counts[1] += Number(/^nonvoluntary_ctxt_switches:\s*(\d+)/m.exec(status)[1]);
    } catch (e) {
      // a thread that ended between the listing and the read
    }
  }
  return counts;
}

// A client that costs less per message, so that the servers, not the client, set the pace: the
// replies' text is not checked (it is only counted), and requests are masked with a zero key,
// which leaves their bytes as they are (the bench's own client builds its frames once).
const socket = new WebSocket(url, {
  perMessageDeflate: false,
  skipUTF8Validation: true,
  generateMask: (mask) => mask.fill(0),
});
socket.on('open', () => {
  socket._socket.setNoDelay(true);
  let answered = 0;
  let started = 0;
  let cpuBefore = 0;
  let switchesBefore = [0, 0];
  let timer = null;
  const finish = () => {
    const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
    const cpu = cpuSeconds() - cpuBefore;
    const switchesAfter = switches();
    const line = { mode, method, requests_per_s: Math.round(answered / elapsed), seconds: elapsed.toFixed(2) };
    if (pidText) {
      line.server_cpu_percent = ((100 * cpu) / elapsed).toFixed(2);
      line.server_cpu_us = ((1e6 * cpu) / answered).toFixed(2);
      line.server_sleeps_per_request = ((switchesAfter[0] - switchesBefore[0]) / answered).toFixed(3);
      line.server_preempted_per_request = ((switchesAfter[1] - switchesBefore[1]) / answered).toFixed(3);
    }
    line.load_1min = require('os').loadavg()[0].toFixed(2);
    console.log(JSON.stringify(line));
    if (timer) clearInterval(timer);
    socket.terminate();
  };
  let sent = 0;
  const sendDue = () => {
    if (done || sent > answered) return;
    if (sent < Number(process.hrtime.bigint() - started) / 1e6) {
      socket.send(request, { binary: false });
      ++sent;
    }
  };
  let done = false;
  let until = 0n;
  // The replies that came in one read are all handled before anything else runs; the requests
  // owed for them then leave together, in one write, once at least a quarter of those in flight
  // are owed, as the bench's own client sends them: a pipelining client tops up in bursts, so how
  // fast a client reads never decides how small the servers' reads are.
  const burst = Math.max(1, inFlight / 4);
  let owed = 0;
  let flushPending = false;
  const sendOwed = () => {
    flushPending = false;
    if (done) return;
    // The clock is read once a read's worth of replies, not once a reply.
    if (process.hrtime.bigint() >= until) {
      done = true;
      finish();
      return;
    }
    if (owed < burst) return;
    socket._socket.cork();
    for (; owed > 0; --owed) socket.send(request, { binary: false });
    socket._socket.uncork();
  };
  const owe = (count) => {
    owed += count;
    if (!flushPending) {
      flushPending = true;
      process.nextTick(sendOwed);
    }
  };
  // The first exchange only checks that the server answers; the clock starts after it.
  socket.once('message', () => {
    started = process.hrtime.bigint();
    cpuBefore = cpuSeconds();
    switchesBefore = switches();
    until = started + BigInt(Math.round(seconds * 1e9));
    socket.on('message', () => {
      ++answered;
      if (done) return;
      if (mode !== 'steady') {
        owe(1);
        return;
      }
      if (process.hrtime.bigint() >= until) {
        done = true;
        finish();
        return;
      }
      sendDue();
    });
    if (mode === 'steady') {
      // Paced by the clock, 1,000 a second, and one at a time as the bench's client is: each is
      // sent when its millisecond has come and the one before it was answered, so a late reply
      // delays only the next request and two are never in flight together.
      timer = setInterval(sendDue, 1);
    } else {
      owe(inFlight);
    }
  });
  socket.send(request, { binary: false });
});
socket.on('error', (e) => {
  console.error(e.message);
  process.exit(1);
});
