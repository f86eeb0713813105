'use strict';
// WebSocket frames laid out by hand from RFC 6455's byte layout (section 5.2), independent of the
// server's own codec: the upgrade request, masked client frames and the parser of server frames.
const crypto = require('crypto');
const { assert, assertEqual } = require('./harness');

const GUID = '258EAFA5-E914-47DA-95CA-C5AB0DC85B11';
const acceptFor = (key) => crypto.createHash('sha1').update(key + GUID).digest('base64');

function upgradeRequest({ key = 'dGhlIHNhbXBsZSBub25jZQ==', version = '13', path = '/echo' } = {}) {
  let text = `GET ${path} HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n`;
  if (key !== null) text += `Sec-WebSocket-Key: ${key}\r\n`;
  if (version !== null) text += `Sec-WebSocket-Version: ${version}\r\n`;
  return Buffer.from(text + '\r\n', 'latin1');
}

// One client frame: FIN, RSV bits, opcode, MASK and the payload length in the shortest form,
// the masking key, the payload XORed with it.
function frame(opcode, payload = Buffer.alloc(0), { fin = true, rsv = 0, mask = true, lengthOverride } = {}) {
  payload = Buffer.from(payload);
  const n = payload.length;
  const head = [(fin ? 0x80 : 0) | (rsv << 4) | opcode];
  const maskBit = mask ? 0x80 : 0;
  if (lengthOverride !== undefined) {
    head.push(maskBit | 127);
    const len = Buffer.alloc(8);
    len.writeBigUInt64BE(lengthOverride);
    head.push(...len);
  } else if (n <= 125) {
    head.push(maskBit | n);
  } else if (n <= 65535) {
    head.push(maskBit | 126, n >> 8, n & 0xff);
  } else {
    head.push(maskBit | 127);
    const len = Buffer.alloc(8);
    len.writeBigUInt64BE(BigInt(n));
    head.push(...len);
  }
  if (!mask) return Buffer.concat([Buffer.from(head), payload]);
  const key = crypto.randomBytes(4);
  const body = Buffer.alloc(n);
  for (let i = 0; i < n; ++i) body[i] = payload[i] ^ key[i % 4];
  return Buffer.concat([Buffer.from(head), key, body]);
}

// Parses one server frame from the front of the buffer, or null when incomplete. Every server
// frame must be unmasked with RSV 0 (section 5.1).
function parseFrame(buf) {
  if (buf.length < 2) return null;
  const fin = (buf[0] & 0x80) !== 0;
  const rsv = (buf[0] >> 4) & 7;
  const opcode = buf[0] & 0x0f;
  const masked = (buf[1] & 0x80) !== 0;
  let len = buf[1] & 0x7f;
  let offset = 2;
  if (len === 126) {
    if (buf.length < 4) return null;
    len = buf.readUInt16BE(2);
    offset = 4;
  } else if (len === 127) {
    if (buf.length < 10) return null;
    len = Number(buf.readBigUInt64BE(2));
    offset = 10;
  }
  assert(!masked, 'server frame is masked');
  assertEqual(rsv, 0, 'server frame RSV bits');
  if (buf.length < offset + len) return null;
  return { fin, opcode, payload: Buffer.from(buf.subarray(offset, offset + len)), size: offset + len };
}

module.exports = { acceptFor, upgradeRequest, frame, parseFrame };
