'use strict';
// RFC 6455 conformance of the server, over raw TCP sockets with frames built by hand from the
// RFC's byte layout (section 5.2), independent of the server's own codec.
const { TestServer, RawClient, check, finish, assert, assertEqual, sleep } = require('./harness');
const { acceptFor, upgradeRequest, frame, parseFrame } = require('./frames');

// The next server frame, passing over the heartbeat's empty pings (the server pings as soon as a
// session opens).
async function nextFrame(client, timeoutMs = 10000) {
  for (;;) {
    await client.until((b) => parseFrame(b) !== null, timeoutMs, 'a server frame');
    const f = parseFrame(client.received);
    client.take(f.size);
    if (f.opcode === 9 && f.payload.length === 0) continue;
    return f;
  }
}

async function open(server, options) {
  const client = await RawClient.connect(server.port);
  client.socket.setNoDelay(true);
  await client.write(upgradeRequest(options));
  await client.until((b) => b.indexOf('\r\n\r\n') >= 0, 10000, 'the 101 response');
  const end = client.received.indexOf('\r\n\r\n') + 4;
  client.response = client.take(end).toString('latin1');
  return client;
}

async function writeEachByte(client, bytes) {
  for (let i = 0; i < bytes.length; ++i) {
    client.socket.write(bytes.subarray(i, i + 1));
    if (i % 4096 === 4095) await new Promise((r) => setImmediate(r));
  }
}

async function main() {
  const server = await TestServer.start();

  await check('4.2.2: the RFC sample key gets exactly the 101 response with its accept value', async () => {
    const c = await open(server);
    assertEqual(
      c.response,
      'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
        'Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n\r\n',
      '101 response',
    );
    c.destroy();
  });

  for (const [opcode, kind] of [[1, 'text'], [2, 'binary']]) {
    await check(`5.2: ${kind} of 0, 125, 126, 127, 65535 and 65536 bytes sent one byte per write come back whole`, async () => {
      const c = await open(server);
      for (const size of [0, 125, 126, 127, 65535, 65536]) {
        const payload = Buffer.alloc(size);
        for (let i = 0; i < size; ++i) payload[i] = opcode === 1 ? 0x61 + (i % 26) : (i * 7 + size) & 0xff;
        await writeEachByte(c, frame(opcode, payload));
        const f = await nextFrame(c, 30000);
        assertEqual(f.opcode, opcode, `opcode of the ${size}-byte echo`);
        assert(f.fin, 'echo is final');
        assert(f.payload.equals(payload), `the ${size}-byte echo differs`);
      }
      c.destroy();
    });
  }

  await check('5.4: three fragments make one message', async () => {
    const c = await open(server);
    await c.write(Buffer.concat([
      frame(1, 'Hel', { fin: false }), frame(0, 'lo, ', { fin: false }), frame(0, 'world'),
    ]));
    const f = await nextFrame(c);
    assertEqual(f.opcode, 1, 'opcode');
    assertEqual(f.payload.toString(), 'Hello, world', 'reassembled text');
    c.destroy();
  });

  await check('5.4: one-byte fragments make one binary message', async () => {
    const c = await open(server);
    const bytes = Buffer.from([1, 2, 3, 4, 5, 6, 7]);
    const frames = [];
    for (let i = 0; i < bytes.length; ++i)
      frames.push(frame(i === 0 ? 2 : 0, bytes.subarray(i, i + 1), { fin: i === bytes.length - 1 }));
    await writeEachByte(c, Buffer.concat(frames));
    const f = await nextFrame(c);
    assertEqual(f.opcode, 2, 'opcode');
    assert(f.payload.equals(bytes), 'reassembled bytes');
    c.destroy();
  });

  await check('5.4: a ping between fragments is answered before the message ends', async () => {
    const c = await open(server);
    await c.write(Buffer.concat([frame(1, 'first ', { fin: false }), frame(9, 'between')]));
    const pong = await nextFrame(c);
    assertEqual(pong.opcode, 10, 'pong opcode');
    assertEqual(pong.payload.toString(), 'between', 'pong payload');
    await c.write(frame(0, 'last'));
    const f = await nextFrame(c);
    assertEqual(f.payload.toString(), 'first last', 'message');
    c.destroy();
  });

  for (const [opcode, fin] of [[1, true], [1, false], [2, true], [2, false]]) {
    await check(`5.4: a new ${opcode === 1 ? 'text' : 'binary'} frame${fin ? '' : ' without FIN'} inside an open message closes with 1002`, async () => {
      const from = server.lines.length;
      const c = await open(server);
      await c.write(Buffer.concat([frame(1, 'ab', { fin: false }), frame(opcode, 'cd', { fin })]));
      const f = await nextFrame(c);
      assertEqual(f.opcode, 8, 'a close frame, not "abcd"');
      assertEqual(f.payload.readUInt16BE(0), 1002, 'close status');
      await c.untilEnded();
      await server.waitFor(/^ERROR \d+ New data frame inside a fragmented message$/, 10000, from);
    });
  }

  await check('5.4: a non-final continuation with no message open is an unexpected frame', async () => {
    const from = server.lines.length;
    const c = await open(server);
    await c.write(frame(0, 'orphan', { fin: false }));
    await c.untilEnded();
    await server.waitFor(/^ERROR \d+ Unexpected frame$/, 10000, from);
  });

  await check('5.5.2-3: pings of 0 and 125 bytes, ten in a row, get the same payloads back in order', async () => {
    const c = await open(server);
    const payloads = [];
    for (let i = 0; i < 10; ++i) payloads.push(Buffer.alloc(i % 2 === 0 ? 0 : 125, 0x30 + i));
    await c.write(Buffer.concat(payloads.map((p) => frame(9, p))));
    for (const p of payloads) {
      const f = await nextFrame(c);
      assertEqual(f.opcode, 10, 'pong opcode');
      assert(f.payload.equals(p), 'pong payload');
    }
    c.destroy();
  });

  await check('5.5.3: a lone pong gets no answer', async () => {
    const c = await open(server);
    await c.write(Buffer.concat([frame(10, 'unsolicited'), frame(1, 'after')]));
    const f = await nextFrame(c);
    assertEqual(f.opcode, 1, 'the first frame back is the echo');
    assertEqual(f.payload.toString(), 'after', 'echo');
    c.destroy();
  });

  await check('5.5.1: close 1000 is echoed with the same 2 bytes and the server closes TCP', async () => {
    const c = await open(server);
    await c.write(frame(8, Buffer.from([0x03, 0xe8])));
    const f = await nextFrame(c);
    assertEqual(f.opcode, 8, 'close opcode');
    assert(f.payload.equals(Buffer.from([0x03, 0xe8])), 'close payload');
    await c.untilEnded();
  });

  await check("5.5.1: frames after the server's close are delivered until the peer's close", async () => {
    const from = server.lines.length;
    const c = await open(server);
    const opened = await server.waitFor(/^OPEN (\d+) /, 10000, from);
    const id = opened[1];
    await c.write(frame(1, 'close:1001'));
    const f = await nextFrame(c);
    assertEqual(f.opcode, 8, 'the server sent a close frame');
    assert(f.payload.equals(Buffer.from([0x03, 0xe9])), 'its status');
    await c.write(Buffer.concat([frame(1, 'late one'), frame(2, Buffer.alloc(3))]));
    await server.waitFor(new RegExp(`^MESSAGE ${id} binary 3$`), 10000, from);
    assertEqual(server.linesMatching(new RegExp(`^MESSAGE ${id} text 8$`)).length, 1, 'late text delivered');
    await c.write(frame(8, Buffer.from([0x03, 0xe9])));
    await c.untilEnded();
    await server.waitFor(new RegExp(`^CLOSE ${id}$`), 10000, from);
  });

  await check('5.2: a length with its top bit set closes with 1002', async () => {
    const from = server.lines.length;
    const c = await open(server);
    await c.write(frame(2, Buffer.alloc(0), { lengthOverride: 0x8000000000000001n }));
    const f = await nextFrame(c);
    assertEqual(f.opcode, 8, 'close opcode');
    assertEqual(f.payload.readUInt16BE(0), 1002, 'close status');
    await c.untilEnded();
    await server.waitFor(/^ERROR \d+ Protocol error$/, 10000, from);
  });

  await check('5.2: a length over the limit closes with 1009 before anything is allocated', async () => {
    const from = server.lines.length;
    const c = await open(server);
    // 2^62 bytes: allocating it would end the server.
    await c.write(frame(2, Buffer.alloc(0), { lengthOverride: 0x4000000000000000n }));
    const f = await nextFrame(c);
    assertEqual(f.payload.readUInt16BE(0), 1009, 'close status');
    await c.untilEnded();
    await server.waitFor(/^ERROR \d+ Message too big$/, 10000, from);
    const d = await open(server);
    await d.write(frame(1, 'still here'));
    assertEqual((await nextFrame(d)).payload.toString(), 'still here', 'the server still answers');
    d.destroy();
  });

  await check('4.2.1, 4.4: version 8, a missing key and key "x" get 400, a wrong version with the one spoken', async () => {
    const v8 = await open(server, { version: '8' });
    assert(v8.response.startsWith('HTTP/1.1 400 '), `version 8: ${v8.response}`);
    assert(v8.response.includes('\r\nSec-WebSocket-Version: 13\r\n'), 'version 8 learns version 13');
    v8.destroy();
    for (const key of [null, 'x']) {
      const c = await open(server, { key });
      assert(c.response.startsWith('HTTP/1.1 400 '), `key ${key}: ${c.response}`);
      assert(!c.response.includes('Sec-WebSocket-Accept'), `key ${key} got an accept value`);
      c.destroy();
    }
  });

  await check('5.2, 5.3, 8.1: RSV bits ignored, opcode 3 dropped, unmasked frames and bad UTF-8 delivered', async () => {
    const c = await open(server);
    await c.write(frame(1, 'rsv', { rsv: 7 }));
    assertEqual((await nextFrame(c)).payload.toString(), 'rsv', 'RSV-marked frame echoed');
    await c.write(Buffer.concat([frame(3, 'reserved'), frame(1, 'after reserved')]));
    assertEqual((await nextFrame(c)).payload.toString(), 'after reserved', 'opcode 3 dropped, connection kept');
    await c.write(frame(1, 'unmasked', { mask: false }));
    assertEqual((await nextFrame(c)).payload.toString(), 'unmasked', 'unmasked frame accepted');
    const bad = Buffer.from([0x61, 0xff, 0xfe, 0xc3]);
    await c.write(frame(1, bad));
    const f = await nextFrame(c);
    assertEqual(f.opcode, 1, 'bad UTF-8 delivered as text');
    assert(f.payload.equals(bad), 'bytes kept');
    c.destroy();
  });

  await server.stop();
  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
