// An outside client for the figures of ControlServerPipelineBench, run by hand against a server
// already listening (`zentrova serve --port P`, or the bench's node `ws` echo server):
//
//   NODE_PATH=tests/peers/node_modules node bench/control_client.js ws://127.0.0.1:P MODE [SECONDS] [PID]
//
// MODE: pipelined (64 requests in flight), one (one at a time) or steady (1,000 requests a second,
// one at a time). With the server's PID, also the processor time it spent, from /proc. For the busy
// core, pin the server and a busy process to one core by hand (taskset -a -p -c N PID; taskset -c N
// sh -c 'while :; do :; done') and this client elsewhere (taskset -c M node ...).
'use strict';
const fs = require('fs');
const WebSocket = require('ws');

const [url, mode = 'pipelined', secondsText = '5', pidText] = process.argv.slice(2);
const seconds = Number(secondsText);
const request = '{"jsonrpc":"2.0","id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"buildNumber"}}';
const inFlight = mode === 'pipelined' ? 64 : 1;

function cpuSeconds() {
  if (!pidText) return 0;
  const text = fs.readFileSync(`/proc/${pidText}/stat`, 'utf8');
  const fields = text.slice(text.lastIndexOf(')') + 2).split(' ');
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  return (Number(fields[11]) + Number(fields[12])) / 100;
}

const socket = new WebSocket(url);
socket.on('open', () => {
  socket._socket.setNoDelay(true);
  let answered = 0;
  let started = 0;
  let cpuBefore = 0;
  let timer = null;
  const finish = () => {
    const elapsed = Number(process.hrtime.bigint() - started) / 1e9;
    const cpu = cpuSeconds() - cpuBefore;
    const line = { mode, requests_per_s: Math.round(answered / elapsed), seconds: elapsed.toFixed(2) };
    if (pidText) line.server_cpu_percent = ((100 * cpu) / elapsed).toFixed(2);
    line.load_1min = require('os').loadavg()[0].toFixed(2);
    console.log(JSON.stringify(line));
    if (timer) clearInterval(timer);
    socket.terminate();
  };
  // The first exchange only checks that the server answers; the clock starts after it.
  socket.once('message', () => {
    started = process.hrtime.bigint();
    cpuBefore = cpuSeconds();
    const until = started + BigInt(Math.round(seconds * 1e9));
    let done = false;
    socket.on('message', () => {
      ++answered;
      if (done) return;
      if (process.hrtime.bigint() >= until) {
        done = true;
        finish();
        return;
      }
      if (mode !== 'steady') socket.send(request);
    });
    if (mode === 'steady') {
      // Paced by the clock: 1,000 a second, each sent when its millisecond comes.
      let sent = 0;
      timer = setInterval(() => {
        const due = Number(process.hrtime.bigint() - started) / 1e6;
        while (sent < due && !done) {
          socket.send(request);
          ++sent;
        }
      }, 1);
    } else {
      for (let i = 0; i < inFlight; ++i) socket.send(request);
    }
  });
  socket.send(request);
});
socket.on('error', (e) => {
  console.error(e.message);
  process.exit(1);
});
