'use strict';
// The server against the npm "ws" client, which fails a connection on any masked or RSV-marked
// server frame, a bad close code or a protocol error.
const WebSocket = require('ws');
const { TestServer, check, finish, assert, assertEqual } = require('./harness');

function connect(port, path = '/echo') {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(`ws://127.0.0.1:${port}${path}`, { perMessageDeflate: false });
    ws.errors = [];
    ws.on('error', (e) => ws.errors.push(e));
    ws.once('open', () => resolve(ws));
    ws.once('error', reject);
  });
}

function nextMessage(ws) {
  return new Promise((resolve, reject) => {
    const onClose = (code) => reject(new Error(`closed (${code}) before a message`));
    ws.once('message', (data, isBinary) => {
      ws.off('close', onClose);
      resolve({ data, isBinary });
    });
    ws.once('close', onClose);
  });
}

function closed(ws) {
  return new Promise((resolve) => ws.once('close', (code, reason) => resolve({ code, reason: reason.toString() })));
}

async function main() {
  const server = await TestServer.start();

  await check('echo of text and binary at 0, 125, 126, 127, 65535 and 65536 bytes', async () => {
    const ws = await connect(server.port);
    for (const size of [0, 125, 126, 127, 65535, 65536]) {
      const text = 'x'.repeat(size);
      ws.send(text);
      const t = await nextMessage(ws);
      assert(!t.isBinary, 'text came back as text');
      assertEqual(t.data.toString(), text, `${size}-byte text`);
      const bytes = Buffer.alloc(size);
      for (let i = 0; i < size; ++i) bytes[i] = (i * 31) & 0xff;
      ws.send(bytes);
      const b = await nextMessage(ws);
      assert(b.isBinary, 'binary came back as binary');
      assert(Buffer.compare(b.data, bytes) === 0, `${size}-byte binary`);
    }
    assertEqual(ws.errors.length, 0, 'client errors');
    ws.close(1000);
    await closed(ws);
  });

  await check('fragmented sends arrive as one message', async () => {
    const ws = await connect(server.port);
    ws.send('part one, ', { fin: false });
    ws.send('part two, ', { fin: false });
    ws.send('end');
    const m = await nextMessage(ws);
    assertEqual(m.data.toString(), 'part one, part two, end', 'message');
    ws.send(Buffer.from([1, 2]), { fin: false, binary: true });
    ws.send(Buffer.from([3]), { binary: true });
    const b = await nextMessage(ws);
    assert(b.isBinary && Buffer.compare(b.data, Buffer.from([1, 2, 3])) === 0, 'binary fragments');
    ws.close();
    await closed(ws);
  });

  await check('a ping is answered by a pong with the same payload', async () => {
    const ws = await connect(server.port);
    const pong = new Promise((resolve) => ws.once('pong', resolve));
    ws.ping(Buffer.from('are you there'));
    assertEqual((await pong).toString(), 'are you there', 'pong payload');
    ws.close();
    await closed(ws);
  });

  await check('close codes and reasons come back from the server', async () => {
    for (const [code, reason] of [[1000, 'bye'], [1001, ''], [4000, 'application code']]) {
      const ws = await connect(server.port);
      const done = closed(ws);
      ws.close(code, reason);
      const c = await done;
      assertEqual(c.code, code, 'close code');
      assertEqual(c.reason, reason, 'close reason');
      assertEqual(ws.errors.length, 0, 'client errors');
    }
  });

  await check('a close started by the server ends with its code', async () => {
    const from = server.lines.length;
    const ws = await connect(server.port);
    const done = closed(ws);
    ws.send('close:1001');
    assertEqual((await done).code, 1001, 'close code');
    await server.waitFor(/^CLOSE \d+$/, 10000, from);
  });

  await check('a refused path gets 404 and no session', async () => {
    const ws = new WebSocket(`ws://127.0.0.1:${server.port}/forbidden/x`);
    const status = await new Promise((resolve) => {
      ws.on('unexpected-response', (req, res) => resolve(res.statusCode));
      ws.on('error', () => resolve('error'));
    });
    assertEqual(status, 404, 'status');
  });

  await check('50 clients echo at once', async () => {
    const clients = await Promise.all(Array.from({ length: 50 }, () => connect(server.port)));
    await Promise.all(
      clients.map(async (ws, n) => {
        for (let i = 0; i < 20; ++i) {
          const text = `client ${n} message ${i} ` + 'y'.repeat(n * 10 + i);
          ws.send(text);
          assertEqual((await nextMessage(ws)).data.toString(), text, 'echo');
        }
      }),
    );
    await Promise.all(clients.map((ws) => { const d = closed(ws); ws.close(); return d; }));
    for (const ws of clients) assertEqual(ws.errors.length, 0, 'client errors');
  });

  await server.stop();
  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
