'use strict';
// Hostile peers that use `zentrova serve` to open more of the machine: a WebSocket audio engine or a
// WebSocket server node listens on a port of its own, a stream player or a WebSocket client node
// fetches a URL the peer chose. Those ports must follow the server's host and token, ports out of
// range must be refused rather than wrapped, and fetches must not reach this machine (a loopback
// address, the control port itself) unless --allow-fetch names the host.
const net = require('net');
const http = require('http');
const WebSocket = require('ws');
const { Serve, makeAssetTree, check, finish, assert, assertEqual } = require('../network/control/peers/serve');

const TOKEN = 'listener-Token-7';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function rpcClient(port) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/`, { headers: { Authorization: `Bearer ${TOKEN}` } });
    const pending = new Map();
    let nextId = 1;
    socket.on('message', (data) => {
      const message = JSON.parse(data.toString());
      const waiter = pending.get(message.id);
      if (waiter) {
        pending.delete(message.id);
        waiter(message);
      }
    });
    socket.call = (method, params) => new Promise((done) => {
      const id = nextId++;
      pending.set(id, done);
      socket.send(JSON.stringify({ jsonrpc: '2.0', id, method, params }));
    });
    socket.on('open', () => resolve(socket));
    socket.on('error', reject);
  });
}

// A port nobody listens on now.
function freePort() {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// 'connected' or the error code of a second socket's connection to address:port.
function connectResult(address, port) {
  return new Promise((resolve) => {
    const socket = net.connect({ host: address, port }, () => { socket.destroy(); resolve('connected'); });
    socket.on('error', (e) => resolve(e.code));
    setTimeout(() => { socket.destroy(); resolve('timeout'); }, 10000);
  });
}

// The status of a WebSocket upgrade to 127.0.0.1:port (0 when none came).
function upgradeStatus(port, headers = {}) {
  return new Promise((resolve) => {
    let answer = '';
    const socket = net.connect({ host: '127.0.0.1', port }, () => {
      socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
        'Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n' +
        Object.entries(headers).map(([k, v]) => `${k}: ${v}\r\n`).join('') + '\r\n');
    });
    const done = () => {
      socket.destroy();
      const m = answer.match(/^HTTP\/1\.1 (\d{3}) /);
      resolve(m ? Number(m[1]) : 0);
    };
    socket.on('data', (d) => { answer += d.toString('latin1'); if (answer.includes('\r\n')) done(); });
    socket.on('error', done);
    socket.on('close', done);
    setTimeout(done, 10000);
  });
}

async function listenerFollowsServe(port) {
  assertEqual(await connectResult('127.0.0.1', port), 'connected', 'on the server\'s host');
  assertEqual(await connectResult('127.0.0.2', port), 'ECONNREFUSED', 'bound to the server\'s host only');
  assertEqual(await upgradeStatus(port), 401, 'an upgrade without the token');
  assertEqual(await upgradeStatus(port, { Authorization: `Bearer ${TOKEN}` }), 101, 'with the token');
}

const passThrough = { nodes: [{ type: 'Zentrova.Gain', id: 'g' }],
  connections: [{ sourceNode: 'inputNode', destinationNode: 'g' }, { sourceNode: 'g', destinationNode: 'outputNode' }] };

// Resolves when the server's standard error holds `text` (false after 15 s).
async function logged(serve, text) {
  for (let i = 0; i < 150; ++i) {
    if (serve.stderr.includes(text)) return true;
    await sleep(100);
  }
  return false;
}

async function main() {
  const assets = makeAssetTree();
  // A web server on this machine that counts who reaches it.
  let reached = 0;
  const internal = http.createServer((request, response) => {
    if (request.url.startsWith('/away')) {
      response.writeHead(302, { Location: `http://localhost:${internal.address().port}/stream` });
      response.end();
      return;
    }
    response.writeHead(404);
    response.end();
  });
  await new Promise((r) => internal.listen(0, '127.0.0.1', r));
  internal.on('connection', () => { reached++; });
  const internalPort = internal.address().port;

  const serve = await Serve.start(assets, ['--allow-fetch', '127.0.0.1'], { ZENTROVA_SERVER_TOKEN: TOKEN });
  const rpc = await rpcClient(serve.port);

  await check('a WebSocket audio engine a peer starts listens on the server\'s host and asks for its token', async () => {
    const port = await freePort();
    const created = await rpc.call('createEngine', { config: { type: 'Zentrova.WebSocket', objectID: 'peerEngine',
      config: { port, graph: passThrough } } });
    assertEqual(created.result, 'peerEngine', JSON.stringify(created));
    const started = await rpc.call('callAction', { objectURI: 'peerEngine', actionName: 'start', params: {} });
    assert(!started.error, JSON.stringify(started));
    await listenerFollowsServe(port);
    await rpc.call('callAction', { objectURI: 'zentrova', actionName: 'destroyEngine', params: { engineID: 'peerEngine' } });
  });

  await check('a WebSocket server node a peer creates listens on the server\'s host and asks for its token', async () => {
    const port = await freePort();
    const created = await rpc.call('createEngine', { config: { type: 'Zentrova.Manual', objectID: 'nodeEngine',
      config: { graph: { nodes: [{ type: 'Zentrova.WebSocketServer', id: 'peerServer', config: { port } }] } } } });
    assertEqual(created.result, 'nodeEngine', JSON.stringify(created));
    await listenerFollowsServe(port);
    await rpc.call('callAction', { objectURI: 'zentrova', actionName: 'destroyEngine', params: { engineID: 'nodeEngine' } });
  });

  await check('ports out of range and rates of 0 or less are refused, not wrapped', async () => {
    for (const [key, value] of [['port', 70000], ['port', 65537], ['port', -1], ['sampleRate', -5], ['sampleRate', 0]]) {
      const created = await rpc.call('createEngine', { config: { type: 'Zentrova.WebSocket', config: { [key]: value } } });
      assert(created.error && created.error.message.includes(`Invalid ${key} ${value}`), `${key} ${value}: ${JSON.stringify(created)}`);
    }
    const node = await rpc.call('createEngine', { config: { type: 'Zentrova.Manual', objectID: 'badPort',
      config: { graph: { nodes: [{ type: 'Zentrova.WebSocketServer', id: 'wrapped', config: { port: 70000 } }] } } } });
    const listening = await connectResult('127.0.0.1', 70000 - 65536);
    assert(node.error || listening !== 'connected', 'port 70000 became 4464');
    if (!node.error)
      await rpc.call('callAction', { objectURI: 'zentrova', actionName: 'destroyEngine', params: { engineID: 'badPort' } });
  });

  await check('fetches of this machine are refused unless --allow-fetch names the host, redirects too', async () => {
    const created = await rpc.call('createEngine', { config: { type: 'Zentrova.Manual', objectID: 'fetchEngine',
      config: { graph: { nodes: [{ type: 'Zentrova.StreamPlayer', id: 'player' }] } } } });
    assertEqual(created.result, 'fetchEngine', JSON.stringify(created));
    const load = (url) => rpc.call('callAction', { objectURI: 'player', actionName: 'load', params: { url } });
    // The control port itself, by a name the host did not allow.
    await load(`http://localhost:${serve.port}/health`);
    assert(await logged(serve, `the network policy refuses localhost (`), `no refusal logged: ${serve.stderr}`);
    // The allowed host redirects to a name it did not allow.
    await load(`http://127.0.0.1:${internalPort}/away`);
    for (let i = 0; i < 150 && reached < 1; ++i) await sleep(100);
    assertEqual(reached, 1, 'the allowed host was fetched');
    await sleep(300);
    assertEqual(reached, 1, 'the redirect to localhost was not followed');
    await rpc.call('callAction', { objectURI: 'zentrova', actionName: 'destroyEngine', params: { engineID: 'fetchEngine' } });
  });

  await check('a WebSocket client node does not connect to this machine by a name the host did not allow', async () => {
    const before = reached;
    const created = await rpc.call('createEngine', { config: { type: 'Zentrova.Manual', objectID: 'clientEngine',
      config: { graph: { nodes: [{ type: 'Zentrova.WebSocketClient', id: 'peerClient',
        config: { url: `ws://0.0.0.0:${internalPort}/` } }] } } } });
    assertEqual(created.result, 'clientEngine', JSON.stringify(created));
    assert(await logged(serve, `the network policy refuses 0.0.0.0 (`), `no refusal logged: ${serve.stderr}`);
    assertEqual(reached, before, 'the client node reached the internal server');
    await rpc.call('callAction', { objectURI: 'zentrova', actionName: 'destroyEngine', params: { engineID: 'clientEngine' } });
  });

  rpc.close();
  await serve.stop();
  internal.close();
  finish();
}

main().catch((e) => {
  console.log(`FAIL ${e.stack}`);
  process.exit(1);
});
