'use strict';
// Hostile peers that leave the server waiting: more connections than it has descriptors for, and a
// streamed response whose provider has nothing yet. A waiting server must not burn a CPU.
const { TestServer, RawClient, check, finish, assert, assertEqual, sleep } = require('../network/server/peers/harness');
const { upgradeRequest } = require('../network/server/peers/frames');

async function cpuDuring(server, ms) {
  const before = server.cpuSeconds();
  await sleep(ms);
  return server.cpuSeconds() - before;
}

async function main() {
  await check('a streamed response with nothing ready for 2 s leaves the network thread idle', async () => {
    const server = await TestServer.start();
    const c = await RawClient.connect(server.port);
    c.socket.write('GET /later HTTP/1.1\r\nHost: x\r\n\r\n');
    await server.waitFor(/^HTTP GET \/later$/);
    const used = await cpuDuring(server, 1500);
    await c.untilEnded(10000);
    const response = c.received.toString('latin1');
    assert(response.startsWith('HTTP/1.1 200 OK\r\n'), `response starts: ${JSON.stringify(response.slice(0, 60))}`);
    const asked = Number(response.match(/asked (\d+) times/)[1]);
    assert(used < 0.5, `${used} CPU-seconds while waiting`);
    assert(asked < 200, `the provider was asked ${asked} times in 2 s`);
    await server.stop();
  });

  await check('under a limit of 64 descriptors the server keeps its connections below it and stays idle', async () => {
    const server = await TestServer.start(['--max-connection-share', '1'], { nofile: 64 });
    await server.waitFor(/^LOG.*Connection limit lowered from 1024 to 32 to stay below the descriptor limit of 64$/);
    const clients = [];
    for (let i = 0; i < 80; ++i) {
      const c = await RawClient.connect(server.port);
      c.socket.write(upgradeRequest());
      clients.push(c);
    }
    await sleep(500);
    const used = await cpuDuring(server, 1000);
    assert(used < 0.3, `${used} CPU-seconds in 1 s with every slot taken`);
    const answered = clients.filter((c) => c.received.includes('101 Switching Protocols'));
    assertEqual(answered.length, 32, 'sessions opened');
    assert(clients.filter((c) => c.ended).length >= 48, 'the rest were closed at accept');
    for (const c of answered.slice(0, 10)) c.destroy();
    await sleep(300);
    const late = await RawClient.connect(server.port);
    late.socket.write('GET /hello HTTP/1.1\r\nHost: x\r\n\r\n');
    await late.untilEnded(10000);
    assert(late.received.toString('latin1').endsWith('\r\n\r\nhello'), 'a later client is served');
    for (const c of clients) c.destroy();
    await server.stop();
  });
  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
