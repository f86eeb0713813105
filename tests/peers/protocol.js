'use strict';
// Hostile peers against `zentrova serve` that bend the protocols rather than the limits: upgrades
// without a proper key or for another version, a header sent twice with the bad value first, a
// header folded into another, a new message started inside an open one, a token under a parameter
// name the server does not use (which must not reach the log), and paths whose errors would show
// where the server keeps its files.
const net = require('net');
const fs = require('fs');
const path = require('path');
const WebSocket = require('ws');
const { Serve, makeAssetTree, check, finish, assert, assertEqual } = require('../network/control/peers/serve');

const TOKEN = 'protocol-Token-3';
const KEY = 'dGhlIHNhbXBsZSBub25jZQ==';

// The whole answer to one raw request (up to the server's close or the time-out).
function answer(port, text, timeoutMs = 10000) {
  return new Promise((resolve) => {
    let received = Buffer.alloc(0);
    const socket = net.connect({ port, host: '127.0.0.1' }, () => socket.write(text));
    const done = () => { clearTimeout(timer); socket.destroy(); resolve(received.toString('latin1')); };
    const timer = setTimeout(done, timeoutMs);
    socket.on('data', (d) => {
      received = Buffer.concat([received, d]);
      // A 101 leaves the connection open: its head is the whole answer.
      if (/^HTTP\/1\.1 101 /.test(received.toString('latin1')) && received.includes('\r\n\r\n')) done();
    });
    socket.on('close', done);
    socket.on('error', done);
  });
}

function upgrade(port, lines) {
  return answer(port, `GET / HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
    `Authorization: Bearer ${TOKEN}\r\n${lines}\r\n`);
}

// One masked client frame.
function frame(opcode, text, fin = true) {
  const payload = Buffer.from(text);
  const mask = Buffer.from([1, 2, 3, 4]);
  const masked = Buffer.from(payload.map((b, i) => b ^ mask[i % 4]));
  return Buffer.concat([Buffer.from([(fin ? 0x80 : 0) | opcode, 0x80 | payload.length]), mask, masked]);
}

function rpcClient(port) {
  return new Promise((resolve, reject) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/`, { headers: { Authorization: `Bearer ${TOKEN}` } });
    let nextId = 1;
    const pending = new Map();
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

async function main() {
  const assets = makeAssetTree();
  const outside = fs.mkdtempSync(path.join(path.dirname(assets), 'zentrova-outside-'));
  process.on('exit', () => fs.rmSync(outside, { recursive: true, force: true }));
  fs.symlinkSync(outside, path.join(assets, 'user', 'lnk'));
  const serve = await Serve.start(assets, [], { ZENTROVA_SERVER_TOKEN: TOKEN });
  const version = 'Sec-WebSocket-Version: 13\r\n';

  await check('upgrades without a valid key or for a version other than 13 get 400, not 101', async () => {
    for (const [what, lines, named] of [
      ['no key', version, false],
      ['key "x"', `Sec-WebSocket-Key: x\r\n${version}`, false],
      ['version 8', `Sec-WebSocket-Key: ${KEY}\r\nSec-WebSocket-Version: 8\r\n`, true],
      ['no version', `Sec-WebSocket-Key: ${KEY}\r\n`, true],
    ]) {
      const text = await upgrade(serve.port, lines);
      assert(text.startsWith('HTTP/1.1 400 '), `${what}: ${JSON.stringify(text.slice(0, 80))}`);
      assertEqual(text.includes('\r\nSec-WebSocket-Version: 13\r\n'), named, `${what} names version 13`);
    }
    const good = await upgrade(serve.port, `Sec-WebSocket-Key: ${KEY}\r\n${version}`);
    assert(good.startsWith('HTTP/1.1 101 '), `a proper upgrade: ${JSON.stringify(good.slice(0, 80))}`);
  });

  await check('a second Origin, Host, Authorization, Content-Length or Transfer-Encoding line gets 400', async () => {
    const upgradeLines = `Sec-WebSocket-Key: ${KEY}\r\n${version}`;
    const cases = [
      ['Origin, the bad one first', () => upgrade(serve.port, `${upgradeLines}Origin: http://evil.example\r\nOrigin: http://127.0.0.1:${serve.port}\r\n`)],
      ['Host, the bad one first', () => answer(serve.port,
        `GET /assets/user/a.txt HTTP/1.1\r\nHost: rebound.evil.example\r\nHost: 127.0.0.1:${serve.port}\r\nAuthorization: Bearer ${TOKEN}\r\n\r\n`)],
      ['Authorization', () => answer(serve.port,
        `GET /assets/user/a.txt HTTP/1.1\r\nHost: 127.0.0.1:${serve.port}\r\nAuthorization: Bearer wrong\r\nAuthorization: Bearer ${TOKEN}\r\n\r\n`)],
      ['Content-Length', () => answer(serve.port,
        `GET /health HTTP/1.1\r\nHost: 127.0.0.1:${serve.port}\r\nContent-Length: 0\r\nContent-Length: 0\r\n\r\n`)],
      ['Transfer-Encoding', () => answer(serve.port,
        `GET /health HTTP/1.1\r\nHost: 127.0.0.1:${serve.port}\r\nTransfer-Encoding: a\r\ntransfer-encoding: b\r\n\r\n`)],
      ['a folded Origin', () => upgrade(serve.port, `${upgradeLines}X-Note: a\r\n Origin: http://evil.example\r\n`)],
    ];
    for (const [what, send] of cases) {
      const text = await send();
      assert(text.startsWith('HTTP/1.1 400 '), `${what}: ${JSON.stringify(text.slice(0, 80))}`);
    }
  });

  await check('a new text frame inside an open message closes with 1002 instead of making one message', async () => {
    const socket = net.connect({ port: serve.port, host: '127.0.0.1' });
    let received = Buffer.alloc(0);
    socket.on('data', (d) => { received = Buffer.concat([received, d]); });
    const closed = new Promise((resolve) => socket.on('close', resolve));
    await new Promise((resolve) => socket.on('connect', resolve));
    socket.write(`GET / HTTP/1.1\r\nHost: 127.0.0.1:${serve.port}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n` +
      `Authorization: Bearer ${TOKEN}\r\nSec-WebSocket-Key: ${KEY}\r\n${version}\r\n`);
    socket.write(Buffer.concat([frame(1, '{"jsonrpc":"2.0",', false),
      frame(1, '"id":1,"method":"getValue","params":{"objectURI":"zentrova","key":"versionName"}}')]));
    const timer = setTimeout(() => socket.destroy(), 10000);
    await closed;
    clearTimeout(timer);
    const head = received.indexOf('\r\n\r\n') + 4;
    const frames = received.subarray(head);
    assert(frames.length >= 4, `no frame after the 101: ${received.toString('latin1')}`);
    // The heartbeat's pings may come first on a slow machine; what matters is that no reply does.
    let at = 0;
    while (at + 2 <= frames.length && (frames[at] & 0x0f) === 9)
      at += 2 + (frames[at + 1] & 0x7f);
    assert(at + 4 <= frames.length, `no close after the pings: ${frames.toString('hex')}`);
    assertEqual(frames[at] & 0x0f, 8, 'the first frame back is a close, not a reply');
    assertEqual(frames.readUInt16BE(at + 2), 1002, 'close status');
  });

  await check('a token under any name that looks like one never reaches the log', async () => {
    const secrets = ['hush-1', 'hush-2', 'hush-3', 'hush-4', 'hush-5'];
    const targets = [`/assets/user/a.txt?TOKEN=${secrets[0]}`, `/assets/user/a.txt?x=1&Api_Key=${secrets[1]}`,
      `/assets/user/a.txt?%74oken=${secrets[2]}`, `/?access_token=${secrets[3]}`, `/?PassWord=${secrets[4]}`];
    for (const target of targets)
      await answer(serve.port, `GET ${target} HTTP/1.1\r\nHost: 127.0.0.1:${serve.port}\r\n` +
        (target.startsWith('/?') ? `Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: ${KEY}\r\n${version}` : '') +
        '\r\n');
    // Each refusal is logged (with the value redacted) before the answer goes out.
    assert(serve.stderr.includes('[redacted]'), `the refusals were not logged: ${serve.stderr.slice(-400)}`);
    for (const secret of secrets)
      assert(!serve.stderr.includes(secret), `${secret} was logged: ${serve.stderr.slice(-600)}`);
  });

  // The asset actions' errors name the path a request resolved to, as resolveFilePath and the
  // listings tell the same client anyway; where a link inside the asset directories leads is never
  // shown.
  await check('errors name resolved paths, never where a link leads', async () => {
    const rpc = await rpcClient(serve.port);
    const resolved = await rpc.call('callAction', { objectURI: 'zentrova', actionName: 'resolveFilePath', params: { path: '@user/lnk' } });
    assert(resolved.error, `a link out of the asset directories resolved: ${JSON.stringify(resolved)}`);
    assertEqual(resolved.error.message, 'Permission denied to resolve path: @user/lnk', 'message');
    for (const [action, params, named] of [['downloadFile', { path: '@user/missing.wav' }, 'user/missing.wav'],
      ['deleteFile', { path: '@user/lnk/x' }, 'user/lnk/x'], ['listAssetFiles', { path: '@system/../user/lnk' }, 'user/lnk']]) {
      const reply = await rpc.call('callAction', { objectURI: 'zentrova', actionName: action, params });
      assert(reply.error, `${action}: ${JSON.stringify(reply)}`);
      assert(reply.error.message.includes(`${assets}/${named}`), `${action} does not name the resolved path: ${reply.error.message}`);
      assert(!reply.error.message.includes(outside), `${action} shows where a link leads: ${reply.error.message}`);
    }
    rpc.close();
  });

  await serve.stop();
  finish();
}

main().catch((e) => {
  console.log(`FAIL ${e.stack}`);
  process.exit(1);
});
