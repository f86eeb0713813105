'use strict';
// Hostile peers that make the server send more than they read: a flood of pings, a flood of
// messages to echo, and heartbeat settings so large that they used to wrap into a ping storm. The
// server must keep its send queue bounded without dropping the session or its data.
const { TestServer, RawClient, check, finish, assert, assertEqual, sleep } = require('../network/server/peers/harness');
const { upgradeRequest, frame, parseFrame } = require('../network/server/peers/frames');

async function open(server) {
  const client = await RawClient.connect(server.port);
  client.socket.setNoDelay(true);
  await client.write(upgradeRequest());
  await client.until((b) => b.indexOf('\r\n\r\n') >= 0, 10000, 'the 101 response');
  client.take(client.received.indexOf('\r\n\r\n') + 4);
  const id = (await server.waitFor(/^OPEN (\d+) /))[1];
  return { client, id };
}

// Takes every complete frame off the front of what was received.
function takeFrames(client) {
  const frames = [];
  for (let f; (f = parseFrame(client.received)) !== null;) {
    client.take(f.size);
    frames.push(f);
  }
  return frames;
}

// Resolves once the number of lines matching the pattern has not changed for quietMs.
async function settled(server, pattern, quietMs, timeoutMs) {
  const end = Date.now() + timeoutMs;
  let count = -1;
  while (Date.now() < end) {
    const now = server.linesMatching(pattern).length;
    if (now === count) return now;
    count = now;
    await sleep(quietMs);
  }
  return count;
}

async function main() {
  // The peers below read nothing for a while, and so answer no ping: the heartbeat must not end
  // their sessions meanwhile.
  const server = await TestServer.start(['--max-send-queue', String(1 << 20), '--ping-interval-ms', '600000']);

  await check('a peer that pings without reading gets a pong for the latest ping only, and the session lives', async () => {
    const { client, id } = await open(server);
    client.socket.pause(); // reads nothing while it floods
    // 16 KiB each, so that the socket buffers fill after a few hundred pongs; every ping numbered.
    const pings = 3000;
    const payload = (i) => Buffer.concat([Buffer.from(`ping ${i} `), Buffer.alloc(16384, 0x70)]);
    const frames = [];
    for (let i = 0; i < pings; ++i) frames.push(frame(9, payload(i)));
    client.socket.write(Buffer.concat(frames));
    client.socket.write(frame(1, 'marker'));
    await server.waitFor(new RegExp(`^MESSAGE ${id} text 6$`), 60000);
    client.socket.resume();
    const pongs = [];
    for (let echoed = false; !echoed;) {
      await client.until((b) => parseFrame(b) !== null, 20000, 'the echo of the marker');
      for (const f of takeFrames(client)) {
        if (f.opcode === 10) pongs.push(f.payload);
        if (f.opcode === 1) {
          assertEqual(f.payload.toString(), 'marker', 'echo');
          echoed = true;
        }
      }
    }
    // What the socket buffers held while the peer read nothing, then one pong for the rest.
    assert(pongs.length >= 1 && pongs.length < pings / 4, `${pongs.length} pongs for ${pings} pings`);
    assert(pongs[pongs.length - 1].equals(payload(pings - 1)), 'the last pong answers the last ping');
    assertEqual(server.linesMatching(new RegExp(`^ERROR ${id} `)).length, 0, 'errors');
    client.destroy();
  }, 120000);

  await check('a peer that sends faster than it reads is read no faster than it reads, and loses nothing', async () => {
    const { client, id } = await open(server);
    client.socket.pause();
    const messages = 200;
    const payload = Buffer.alloc(65536, 0x5a);
    for (let i = 0; i < messages; ++i) client.socket.write(frame(2, payload));
    // The server stops reading once half its 1 MiB queue waits: far fewer than all are handled.
    const handled = await settled(server, new RegExp(`^MESSAGE ${id} `), 1000, 60000);
    assert(handled < messages, `the server read all ${messages} messages while nothing was read from it`);
    assertEqual(server.linesMatching(new RegExp(`^ERROR ${id} `)).length, 0, 'errors');
    client.socket.resume();
    let echoes = 0;
    while (echoes < messages) {
      await client.until((b) => parseFrame(b) !== null, 30000, `echo ${echoes + 1}`);
      for (const f of takeFrames(client)) {
        if (f.opcode !== 2) continue;
        assert(f.payload.equals(payload), `echo ${echoes + 1} differs`);
        echoes++;
      }
    }
    assertEqual(server.linesMatching(new RegExp(`^ERROR ${id} `)).length, 0, 'errors');
    client.destroy();
  }, 180000);
  await server.stop();

  await check('heartbeat settings of 2^64 - 1 ms ping once, not in a storm', async () => {
    const huge = '18446744073709551615';
    const storm = await TestServer.start(['--ping-interval-ms', huge, '--pong-timeout-ms', huge]);
    const { client } = await open(storm);
    await sleep(500);
    const pings = takeFrames(client).filter((f) => f.opcode === 9).length;
    assertEqual(pings, 1, 'pings in 500 ms');
    client.destroy();
    await storm.stop();
  });
  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
