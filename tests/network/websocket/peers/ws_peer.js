'use strict';
// A WebSocket peer that the C++ network tests drive over stdin and stdout, one JSON object a line
// each way. Modes:
//   server [--tls cert key] [--protocols]   the npm "ws" server on 127.0.0.1
//   raw [port]                               a bare TCP server (node "net") that answers whatever
//                                            bytes it is told to, and decodes the client's frames
//   client <url>                             the npm "ws" client
// Events go to stdout ({"event": ...}); commands come from stdin ({"op": ...}). The peer exits when
// stdin closes, so a test that dies takes its peer with it.
const crypto = require('crypto');
const fs = require('fs');
const net = require('net');
const https = require('https');
const readline = require('readline');
const WebSocket = require('ws');

const emit = (o) => process.stdout.write(JSON.stringify(o) + '\n');
const hex = (b) => Buffer.from(b).toString('hex');
const floatsOf = (b) => {
  if (b.length % 4 !== 0) return null;
  const out = [];
  for (let i = 0; i < b.length; i += 4) out.push(b.readFloatLE(i));
  return out;
};
const payloadOf = (c) => {
  if (c.zeros !== undefined) return Buffer.alloc(c.zeros);
  if (c.floats !== undefined) return Buffer.from(new Float32Array(c.floats).buffer);
  if (c.hex !== undefined) return Buffer.from(c.hex, 'hex');
  return Buffer.from(c.text || '', 'utf8');
};

const [mode, ...args] = process.argv.slice(2);
let onCommand = () => {};
readline.createInterface({ input: process.stdin }).on('line', (line) => {
  if (line.trim()) onCommand(JSON.parse(line));
});
process.stdin.on('end', () => process.exit(0));

function describeMessage(data, isBinary) {
  const b = Buffer.from(data);
  const o = { event: 'message', binary: isBinary, bytes: b.length };
  if (isBinary) {
    o.hex = b.length <= 65536 ? hex(b) : undefined;
    o.floats = floatsOf(b);
  } else {
    o.text = b.toString('utf8');
  }
  return o;
}

function wireSocket(ws) {
  ws.on('message', (data, isBinary) => emit(describeMessage(data, isBinary)));
  ws.on('ping', (d) => emit({ event: 'ping', hex: hex(d) }));
  ws.on('pong', (d) => emit({ event: 'pong', hex: hex(d) }));
  ws.on('close', (code, reason) => emit({ event: 'close', code, reason: reason.toString() }));
  ws.on('error', (e) => emit({ event: 'error', message: e.message }));
  onCommand = (c) => {
    switch (c.op) {
      case 'send': ws.send(payloadOf(c), { binary: c.text === undefined }); break;
      case 'sendFragments':
        c.parts.forEach((p, i) => ws.send(Buffer.from(p, 'hex'),
          { binary: !!c.binary, fin: i === c.parts.length - 1 }));
        break;
      case 'ping': ws.ping(Buffer.from(c.hex || '', 'hex')); break;
      case 'close': ws.close(c.code, c.reason); break;
      case 'terminate': ws.terminate(); break;
      default: emit({ event: 'error', message: 'unknown op ' + c.op });
    }
  };
}

if (mode === 'server') {
  const options = { host: '127.0.0.1', port: 0 };
  const protocols = args.includes('--protocols');
  if (protocols) options.handleProtocols = (offered) => [...offered][1] ?? false;
  let httpsServer = null;
  const tls = args.indexOf('--tls');
  if (tls >= 0) {
    httpsServer = https.createServer({ cert: fs.readFileSync(args[tls + 1]), key: fs.readFileSync(args[tls + 2]) });
    delete options.host;
    delete options.port;
    options.server = httpsServer;
  }
  const wss = new WebSocket.Server(options);
  wss.on('connection', (ws, request) => {
    emit({ event: 'connection', headers: request.headers, url: request.url, protocol: ws.protocol });
    wireSocket(ws);
  });
  const announce = (port) => emit({ event: 'listening', port });
  if (httpsServer) httpsServer.listen(0, '127.0.0.1', () => announce(httpsServer.address().port));
  else wss.on('listening', () => announce(wss.address().port));
} else if (mode === 'raw') {
  let socket = null;
  let lastRequest = '';
  let head = Buffer.alloc(0);
  let headDone = false;
  let rest = Buffer.alloc(0);
  const decodeFrames = () => {
    for (;;) {
      if (rest.length < 2) return;
      const fin = (rest[0] & 0x80) !== 0;
      const opcode = rest[0] & 0x0f;
      const masked = (rest[1] & 0x80) !== 0;
      let length = rest[1] & 0x7f;
      let at = 2;
      if (length === 126) { if (rest.length < 4) return; length = rest.readUInt16BE(2); at = 4; }
      else if (length === 127) { if (rest.length < 10) return; length = Number(rest.readBigUInt64BE(2)); at = 10; }
      const key = masked ? rest.subarray(at, at + 4) : null;
      if (masked) at += 4;
      if (rest.length < at + length) return;
      const payload = Buffer.from(rest.subarray(at, at + length));
      if (masked) for (let i = 0; i < payload.length; ++i) payload[i] ^= key[i % 4];
      emit({ event: 'frame', fin, opcode, masked, hex: hex(payload) });
      rest = rest.subarray(at + length);
    }
  };
  const server = net.createServer((s) => {
    socket = s;
    emit({ event: 'connection' });
    s.on('data', (d) => {
      if (!headDone) {
        head = Buffer.concat([head, d]);
        const end = head.indexOf('\r\n\r\n');
        if (end < 0) return;
        headDone = true;
        lastRequest = head.subarray(0, end + 4).toString('latin1');
        emit({ event: 'request', head: lastRequest });
        rest = head.subarray(end + 4);
      } else {
        rest = Buffer.concat([rest, d]);
      }
      decodeFrames();
    });
    s.on('close', () => emit({ event: 'close' }));
    s.on('error', (e) => emit({ event: 'error', message: e.message }));
  });
  const acceptFor = (request) => {
    const m = /sec-websocket-key: *(\S+)/i.exec(request);
    return crypto.createHash('sha1').update(m[1] + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11').digest('base64');
  };
  onCommand = (c) => {
    switch (c.op) {
      // The text (with "{accept}" replaced by the right accept value for the request), then the
      // hex bytes, in one write.
      case 'write': {
        const text = c.text !== undefined ? c.text.replace('{accept}', acceptFor(lastRequest)) : '';
        socket.write(Buffer.concat([Buffer.from(text, 'latin1'), Buffer.from(c.hex || '', 'hex')]));
        break;
      }
      // An endless head: header lines until the peer goes away.
      case 'flood': {
        const line = Buffer.from('X-Filler: ' + 'x'.repeat(1000) + '\r\n');
        socket.write('HTTP/1.1 101 Switching Protocols\r\n');
        const timer = setInterval(() => { if (socket.destroyed) clearInterval(timer); else socket.write(line); }, 1);
        break;
      }
      case 'end': socket.end(); break;
      case 'destroy': socket.destroy(); break;
      default: emit({ event: 'error', message: 'unknown op ' + c.op });
    }
  };
  server.listen(Number(args[0] || 0), '127.0.0.1', () => emit({ event: 'listening', port: server.address().port }));
} else if (mode === 'client') {
  const ws = new WebSocket(args[0], { rejectUnauthorized: false });
  ws.on('open', () => emit({ event: 'open' }));
  ws.on('unexpected-response', (req, res) => emit({ event: 'error', message: 'status ' + res.statusCode }));
  wireSocket(ws);
} else {
  console.error('usage: ws_peer.js server|raw|client ...');
  process.exit(2);
}
