'use strict';
// A remote tool on the npm "ws" client driving a "Zentrova.Realtime" engine over the control
// server's JSON-RPC: creates it with a graph, starts it, prints "STARTED", waits for "STOP" on
// stdin, stops and destroys it, prints "DONE" and every reply as one JSON line each. Exits 1 on
// any error reply or failure.
//   node realtime_client.js WS_URL GRAPH_JSON
const WebSocket = require('ws');
const readline = require('readline');

const [url, graphJson] = process.argv.slice(2);
const fail = (why) => {
  process.stdout.write(`FAILED ${why}\n`);
  process.exit(1);
};
setTimeout(() => fail('time-out'), 60000).unref();

const socket = new WebSocket(url);
const waiting = new Map();
let nextId = 1;
socket.on('message', (data) => {
  const reply = JSON.parse(data.toString());
  const resolve = waiting.get(reply.id);
  if (resolve) {
    waiting.delete(reply.id);
    resolve(reply);
  }
});
socket.on('error', (error) => fail(`socket: ${error.message}`));

function call(method, params) {
  const id = nextId++;
  return new Promise((resolve) => {
    waiting.set(id, resolve);
    socket.send(JSON.stringify({ jsonrpc: '2.0', id, method, params }));
  }).then((reply) => {
    if (reply.error)
      fail(`${method}: ${JSON.stringify(reply.error)}`);
    process.stdout.write(`REPLY ${JSON.stringify(reply)}\n`);
    return reply;
  });
}

const lines = readline.createInterface({ input: process.stdin });
const stopRequested = new Promise((resolve) => lines.on('line', (line) => line === 'STOP' && resolve()));

socket.on('open', async () => {
  const config = { type: 'Zentrova.Realtime', id: 'remote-rt', config: { microphoneEnabled: true, graph: JSON.parse(graphJson) } };
  await call('createEngine', { config });
  await call('callAction', { objectID: 'remote-rt', actionName: 'start' });
  process.stdout.write('STARTED\n');
  await stopRequested;
  await call('callAction', { objectID: 'remote-rt', actionName: 'stop' });
  await call('callAction', { objectID: 'zentrova', actionName: 'destroyEngine', params: { engineID: 'remote-rt' } });
  process.stdout.write('DONE\n');
  socket.close();
  process.exit(0);
});
