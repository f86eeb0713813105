'use strict';
// Hostile and honest uploaders against `zentrova serve` as it starts by default (no token): an
// upload that stores nothing must not be answered 201, and an upload cut off by kill -9 must leave
// nothing that is listed, served or kept once the server starts again.
const net = require('net');
const fs = require('fs');
const path = require('path');
const WebSocket = require('ws');
const { Serve, makeAssetTree, check, finish, assert, assertEqual } = require('../network/control/peers/serve');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const MiB = 1024 * 1024;

function uploadHead(length, boundary = 'zb') {
  return `POST /assets/user HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=${boundary}\r\n` +
    `Content-Length: ${length}\r\n\r\n`;
}

function partHead(filename) {
  return `--zb\r\nContent-Disposition: form-data; name="f"; filename="${filename}"\r\n\r\n`;
}

// One raw request with its whole body; resolves with { status, body }.
function exchange(port, text, timeoutMs = 20000) {
  return new Promise((resolve) => {
    let received = Buffer.alloc(0);
    const socket = net.connect({ port, host: '127.0.0.1' }, () => socket.write(text));
    const end = () => {
      clearTimeout(timer);
      socket.destroy();
      const s = received.toString('latin1');
      const m = s.match(/^HTTP\/1\.1 (\d{3}) /);
      resolve({ status: m ? Number(m[1]) : 0, body: s.slice(s.indexOf('\r\n\r\n') + 4) });
    };
    const timer = setTimeout(end, timeoutMs);
    socket.on('data', (d) => { received = Buffer.concat([received, d]); });
    socket.on('close', end);
    socket.on('error', end);
  });
}

// An upload that announces a body of `announced` bytes and sends `bytes` of it in pieces at a
// steady pace, then holds the connection open. Resolves once it has sent them, with the socket.
function slowUpload(port, announced, bytes, pieceBytes, everyMs) {
  return new Promise((resolve) => {
    const socket = net.connect({ port, host: '127.0.0.1' }, async () => {
      socket.write(uploadHead(announced) + partHead('slow.bin'));
      const piece = Buffer.alloc(pieceBytes, 0x61);
      for (let sent = 0; sent < bytes && !socket.destroyed; sent += pieceBytes) {
        await new Promise((r) => socket.write(piece, r));
        await sleep(everyMs);
      }
      resolve(socket);
    });
    socket.on('error', () => {});
  });
}

function partialsIn(directory) {
  return fs.readdirSync(directory).filter((name) => /^\.upload-.*\.partial$/.test(name));
}

async function listAssetFiles(port, alias) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
  await new Promise((resolve, reject) => { socket.on('open', resolve); socket.on('error', reject); });
  const reply = await new Promise((resolve) => {
    socket.on('message', (data) => resolve(JSON.parse(data.toString())));
    socket.send(JSON.stringify({ jsonrpc: '2.0', id: 1, method: 'callAction',
      params: { objectURI: 'zentrova', actionName: 'listAssetFiles', params: { path: alias } } }));
  });
  socket.close();
  assert(!reply.error, `listAssetFiles failed: ${JSON.stringify(reply.error)}`);
  return reply.result.map((file) => file.name);
}

async function main() {
  const assets = makeAssetTree();
  const user = path.join(assets, 'user');

  await check('uploads that store nothing, or name a file with a line break, are refused 400', async () => {
    const server = await Serve.start(assets);
    const cases = [
      ['only a form field', '--zb\r\nContent-Disposition: form-data; name="note"\r\n\r\ntext\r\n--zb--\r\n', 'No file part in the upload'],
      ['CR LF in the file name', `${partHead('a\r\nb.wav')}AAA\r\n--zb--\r\n`, 'line break'],
      ['LF in the file name', `${partHead('a\nb.wav')}AAA\r\n--zb--\r\n`, 'line break'],
    ];
    for (const [name, body, reason] of cases) {
      const r = await exchange(server.port, uploadHead(body.length) + body);
      assertEqual(r.status, 400, name);
      assert(r.body.includes(reason), `${name}: the answer names the fault: ${JSON.stringify(r.body)}`);
    }
    assertEqual(fs.readdirSync(user).length, 0, 'files stored');
    await server.stop();
  });

  await check('an upload cut off by kill -9 leaves nothing listed, served or kept after a restart', async () => {
    const first = await Serve.start(assets);
    const socket = await slowUpload(first.port, 60 * MiB, 2 * MiB, 256 * 1024, 1);
    let partials = [];
    const deadline = Date.now() + 10000;
    while ((partials = partialsIn(user)).length === 0 && Date.now() < deadline) await sleep(50);
    assertEqual(partials.length, 1, 'partial files while the upload runs');
    assert(partials[0].startsWith(`.upload-${first.proc.pid}-`), `named with the server's process id: ${partials[0]}`);
    first.proc.kill('SIGKILL');
    await first.exited;
    socket.destroy();
    assertEqual(partialsIn(user).length, 1, 'the partial file outlives its process');
    // One of a process that still runs (this script) stays, but is neither listed nor served.
    const alive = `.upload-${process.pid}-aZ09xY.partial`;
    fs.writeFileSync(path.join(user, alive), 'part of a body');
    fs.writeFileSync(path.join(user, 'take.wav'), 'RIFF');
    const second = await Serve.start(assets);
    assertEqual(JSON.stringify(partialsIn(user)), JSON.stringify([alive]), 'partial files after the restart');
    const listed = await listAssetFiles(second.port, '@user');
    assertEqual(JSON.stringify(listed.sort()), JSON.stringify(['take.wav']), 'listed');
    assertEqual((await exchange(second.port, `GET /assets/user/${alive} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n`)).status, 404, 'download');
    assertEqual((await exchange(second.port, 'GET /assets/user/take.wav HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n')).status, 200, 'download of take.wav');
    await second.stop();
  });

  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
