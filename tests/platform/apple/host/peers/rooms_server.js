'use strict';
// A stand-in for the rooms web service, on node's own http and https modules. Serves three ports on
// 127.0.0.1: https with certificate A, https with certificate B, plain http; prints
// "PORTS <a> <b> <http>" once listening. The first path segment picks the answer
// ("/opentok/rooms", "/status500/rooms", ...); every request is reported on stdout as
// "REQUEST <case> <method> <content-type> <base64 body>". Exits when stdin closes.
//   node rooms_server.js CERT_A KEY_A CERT_B KEY_B
const fs = require('fs');
const http = require('http');
const https = require('https');

const [certA, keyA, certB, keyB] = process.argv.slice(2);

const room = { _id: 'room-uid', name: 'lobby', appId: 'app-1', ignored: [1, 2] };
const opentok = { apiKey: 'key-1', sessionId: 'session-1', token: 'token-1' };
const agora = { token: 'agora-token' };

const answers = {
  opentok: [200, JSON.stringify({ ...room, opentok })],
  agora: [200, JSON.stringify({ ...room, agora })],
  both: [200, JSON.stringify({ ...room, opentok, agora, agoraNull: null })],
  noappid: [200, JSON.stringify({ _id: 'room-uid', name: 'lobby', opentok })],
  badopentok: [200, JSON.stringify({ ...room, opentok: { apiKey: 'key-1', token: 'token-1' } })],
  nullagora: [200, JSON.stringify({ ...room, opentok, agora: null })],
  nonutf8: [200, Buffer.from([0x7b, 0xff, 0xfe, 0x22, 0x7d])],
  empty: [200, ''],
  error: [503, 'Service Unavailable: try later'],
  status500: [500, JSON.stringify({ ...room, opentok, agora })],
  big: [200, Buffer.alloc(2 * 1024 * 1024 + 1, 0x20)],
};

function handle(request, response) {
  const chunks = [];
  request.on('data', (chunk) => chunks.push(chunk));
  request.on('end', () => {
    const name = request.url.split('/')[1] || '';
    const body = Buffer.concat(chunks);
    process.stdout.write(`REQUEST ${name} ${request.method} ${request.headers['content-type'] || '-'} ` +
                         `${body.toString('base64') || '-'}\n`);
    if (name === 'silent')
      return; // never answers; the client's time-out ends it
    if (name === 'chunked') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      const text = JSON.stringify({ ...room, agora });
      response.write(text.slice(0, 10));
      setTimeout(() => response.end(text.slice(10)), 20);
      return;
    }
    if (name === 'bigchunked') {
      response.writeHead(200, { 'Content-Type': 'application/json' });
      const piece = Buffer.alloc(64 * 1024, 0x20);
      for (let i = 0; i < 20; ++i)
        response.write(piece);
      response.end();
      return;
    }
    const [status, payload] = answers[name] || [404, 'no such case'];
    response.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(payload) });
    response.end(payload);
  });
}

const servers = [
  https.createServer({ cert: fs.readFileSync(certA), key: fs.readFileSync(keyA) }, handle),
  https.createServer({ cert: fs.readFileSync(certB), key: fs.readFileSync(keyB) }, handle),
  http.createServer(handle),
];
let listening = 0;
for (const server of servers) {
  server.listen(0, '127.0.0.1', () => {
    if (++listening === servers.length)
      process.stdout.write(`PORTS ${servers.map((s) => s.address().port).join(' ')}\n`);
  });
}
process.stdin.on('end', () => process.exit(0));
process.stdin.resume();
