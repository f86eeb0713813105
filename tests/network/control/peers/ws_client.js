'use strict';
// JSON-RPC sessions on `zentrova serve` through the npm "ws" client: one reply per text message in
// order, binary messages ignored, notifications only on the session that listens and none after it
// closed, and the token and origin settings.
const WebSocket = require('ws');
const { Serve, makeAssetTree, check, finish, assert, assertEqual } = require('./serve');

// An open client that queues every text message it receives.
function connect(url, options = {}) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, options);
    socket.received = [];
    socket.waiters = [];
    socket.on('message', (data, isBinary) => {
      socket.received.push(isBinary ? data : JSON.parse(data.toString()));
      socket.waiters = socket.waiters.filter((w) => !w());
    });
    socket.closedWith = null;
    socket.on('close', (code, reason) => { socket.closedWith = `${code} ${reason}`; });
    socket.on('open', () => resolve(socket));
    socket.on('unexpected-response', (request, response) => reject(new Error(`refused: ${response.statusCode}`)));
    socket.on('error', reject);
  });
}

// Resolves with the first n messages, removed from the queue.
function take(socket, n, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const check = () => {
      if (socket.received.length < n) return false;
      clearTimeout(timer);
      resolve(socket.received.splice(0, n));
      return true;
    };
    const timer = setTimeout(() => reject(new Error(`got ${socket.received.length} of ${n} messages` +
      (socket.closedWith ? `; the connection closed: ${socket.closedWith}` : ''))), timeoutMs);
    if (!check()) socket.waiters.push(check);
  });
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let nextId = 1;
async function call(socket, method, params) {
  const id = nextId++;
  socket.send(JSON.stringify({ jsonrpc: '2.0', id, method, params }));
  for (;;) {
    const [message] = await take(socket, 1);
    if (message.id === id) return message;
  }
}

function refusal(url, options = {}) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(url, options);
    socket.on('open', () => {
      socket.close();
      reject(new Error('the upgrade was accepted'));
    });
    socket.on('unexpected-response', (request, response) => resolve(response));
    socket.on('error', () => {});
  });
}

async function main() {
  const assets = makeAssetTree();
  const server = await Serve.start(assets);
  const ws = `ws://127.0.0.1:${server.port}/`;

  await check('1,000 pipelined requests get 1,000 replies in order', async () => {
    server.stderr = '';
    const socket = await connect(ws);
    for (let id = 1; id <= 1000; ++id)
      socket.send(JSON.stringify({ jsonrpc: '2.0', id, method: 'getValue', params: { objectURI: 'zentrova', key: 'buildNumber' } }));
    const replies = await take(socket, 1000);
    replies.forEach((reply, i) => {
      assertEqual(reply.id, i + 1, 'order');
      assertEqual(reply.result, 1, 'result');
    });
    await sleep(100);
    assertEqual(socket.received.length, 0, 'no extra message');
    socket.close();
  }, 90000);
  if (server.stderr) console.log(`zentrova serve said: ${server.stderr}`);

  await check('binary messages get no reply; errors are replies too', async () => {
    const socket = await connect(ws);
    socket.send(Buffer.from(JSON.stringify({ jsonrpc: '2.0', id: 'b', method: 'getValue', params: {} })));
    socket.send('{"not json');
    socket.send(JSON.stringify({ jsonrpc: '2.0', id: 't', method: 'getValue', params: { objectURI: 'zentrova', key: 'versionName' } }));
    const [parseError, reply] = await take(socket, 2);
    assertEqual(parseError.error.code, -32700);
    assertEqual(reply.id, 't');
    assertEqual(reply.result, '1.0.0');
    socket.close();
  });

  await check('a listener notifies only its session, and nothing once the session closed', async () => {
    const listening = await connect(ws);
    const other = await connect(ws);
    // The counter node is the event source; a build without it has nothing that emits events.
    const types = await call(other, 'callAction', { objectURI: 'zentrova', actionName: 'getNodeTypes', params: {} });
    if (!JSON.stringify(types.result).includes('"Counter"')) {
      console.log('skip the listener check: no counter node in this build');
      listening.close();
      other.close();
      return;
    }
    const created = await call(listening, 'createEngine', { config: { type: 'Zentrova.Manual', objectID: 'wsEngine',
      config: { graph: { nodes: [{ type: 'Zentrova.Counter', objectID: 'wsCounter' }] } } } });
    assertEqual(created.result, 'wsEngine', JSON.stringify(created));
    assertEqual((await call(listening, 'addEventListener', { objectURI: 'wsCounter', eventName: 'valueChanged' })).result, 1);
    await call(other, 'callAction', { objectURI: 'wsCounter', actionName: 'increment', params: {} });
    const [note] = await take(listening, 1);
    assertEqual(note.method, 'processEvent');
    assertEqual(note.params.eventName, 'valueChanged');
    assertEqual(note.params.data.value, 1);
    assertEqual(other.received.length, 0, 'the other session got nothing');

    await new Promise((resolve) => { listening.on('close', resolve); listening.close(); });
    await sleep(200);
    await call(other, 'callAction', { objectURI: 'wsCounter', actionName: 'increment', params: {} });
    await sleep(200);
    assertEqual(other.received.length, 0, 'nobody is notified');
    // The listener went with its session: the object has none left to remove.
    const removed = await call(other, 'removeEventListener', { objectURI: 'wsCounter', listenerID: 1 });
    assert(removed.error, 'listener 1 is gone');
    await call(other, 'callAction', { objectURI: 'zentrova', actionName: 'destroyEngine', params: { engineID: 'wsEngine' } });
    other.close();
  });

  await check('SIGTERM ends the server with sessions still open', async () => {
    const socket = await connect(ws);
    const closed = new Promise((resolve) => socket.on('close', resolve));
    await server.stop('SIGTERM');
    await closed;
  });

  await check('a token is required of upgrades, by header or query; origins are checked', async () => {
    const guarded = await Serve.start(assets, ['--origin', 'http://allowed.example'], { ZENTROVA_SERVER_TOKEN: 'tok-123' });
    const url = `ws://127.0.0.1:${guarded.port}/`;
    assertEqual((await refusal(url)).statusCode, 401);
    assertEqual((await refusal(`${url}?token=wrong`)).statusCode, 401);
    const byQuery = await connect(`${url}?token=tok-123`);
    byQuery.close();
    const byHeader = await connect(url, { headers: { Authorization: 'Bearer tok-123' } });
    byHeader.close();
    assertEqual((await refusal(`${url}?token=tok-123`, { origin: 'http://evil.example' })).statusCode, 403);
    const allowed = await connect(`${url}?token=tok-123`, { origin: 'http://allowed.example' });
    allowed.close();
    assert(!guarded.stderr.includes('tok-123'), 'the token is never logged');
    await guarded.stop();
  });
  finish();
}

main().catch((e) => {
  console.log(`FAIL ${e.stack}`);
  process.exit(1);
});
