'use strict';
// Hostile peers that hold connections with slow request bodies or with many connections from one
// address: a body must keep up a minimum rate after a grace period, and one address gets only its
// share of the connection table, so other clients are still served.
const { TestServer, RawClient, check, finish, assert, assertEqual, sleep } = require('../network/server/peers/harness');

async function hello(port, localAddress) {
  const c = await RawClient.connect(port, '127.0.0.1', localAddress);
  c.socket.write('GET /hello HTTP/1.1\r\nHost: x\r\n\r\n');
  await c.untilEnded(10000);
  return c.received.toString('latin1');
}

// Sends the body in pieces at a steady pace and resolves with the response.
async function paced(port, length, pieceBytes, everyMs, timeoutMs) {
  const c = await RawClient.connect(port);
  c.socket.write(`POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: ${length}\r\n\r\n`);
  const started = Date.now();
  for (let sent = 0; sent < length && !c.ended && c.received.length === 0; sent += pieceBytes) {
    await sleep(everyMs);
    if (!c.socket.destroyed) c.socket.write(Buffer.alloc(Math.min(pieceBytes, length - sent), 0x61));
  }
  await c.untilEnded(timeoutMs);
  return { response: c.received.toString('latin1'), seconds: (Date.now() - started) / 1000 };
}

async function main() {
  // A grace of 1 s, then at least 1,000 bytes per second on average (10 s and 64 KiB/s by default).
  const server = await TestServer.start(['--body-timeout-ms', '1000', '--min-body-rate', '1000']);

  await check('a body trickling one byte per 100 ms gets 408 soon after the grace, not after minutes', async () => {
    const { response, seconds } = await paced(server.port, 1000000, 1, 100, 10000);
    assert(response.startsWith('HTTP/1.1 408 Request Timeout\r\n'), `response starts: ${JSON.stringify(response.slice(0, 60))}`);
    assert(seconds < 4, `answered after ${seconds} s`);
  });

  await check('a stalled body gets 408 although its connection is far from idle for 60 s', async () => {
    const c = await RawClient.connect(server.port);
    c.socket.write('POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc');
    await c.untilEnded(5000);
    assert(c.received.toString('latin1').startsWith('HTTP/1.1 408 '), 'a 408 answer');
  });

  await check('a body that keeps above the minimum rate is read whole', async () => {
    // 6,000 bytes at about 4,000 per second: past the grace, and well ahead of the rate.
    const { response } = await paced(server.port, 6000, 400, 100, 10000);
    assert(response.startsWith('HTTP/1.1 200 OK\r\n'), `response starts: ${JSON.stringify(response.slice(0, 60))}`);
    assert(response.includes('\r\n\r\n6000 '), 'the handler saw all 6,000 bytes');
  });

  await check('a streamed body that stalls is ended too, and its handler hears of it', async () => {
    const c = await RawClient.connect(server.port);
    c.socket.write('POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 60000000\r\n\r\n' + 'b'.repeat(1000));
    await c.untilEnded(5000);
    assert(c.received.toString('latin1').startsWith('HTTP/1.1 408 '), 'a 408 answer');
    await server.waitFor(/^UPLOAD-FAILED Request body too slow/, 2000);
  });
  await server.stop();

  // Eight connections, a quarter of them for one address.
  const shared = await TestServer.start(['--max-connections', '8', '--max-connection-share', '0.25']);
  await check('one address gets two of eight connections; another address is still served', async () => {
    const holders = [await RawClient.connect(shared.port), await RawClient.connect(shared.port)];
    for (const h of holders) h.socket.write('POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\n');
    await shared.waitFor(/^NEW 1$/);
    // Both holders passed their checks, so they hold their address's share; a third request from
    // it is answered 503 once its head is read.
    const third = await RawClient.connect(shared.port);
    third.socket.write('GET /hello HTTP/1.1\r\nHost: x\r\n\r\n');
    await third.untilEnded(5000);
    assert(third.received.toString('latin1').startsWith('HTTP/1.1 503 Service Unavailable\r\n'),
      `third answered: ${JSON.stringify(third.received.toString('latin1').slice(0, 40))}`);
    await shared.waitFor(/per address reached, closing connection from 127\.0\.0\.1:/);
    assert((await hello(shared.port, '127.0.0.2')).endsWith('\r\n\r\nhello'), 'hello from 127.0.0.2');
    holders[0].destroy();
    await holders[1].write('0123456789');
    await holders[1].untilEnded(5000);
    // The server frees the slots as it sees the two connections end.
    let answer = '';
    for (let attempt = 0; attempt < 20 && !answer.endsWith('\r\n\r\nhello'); ++attempt) {
      if (attempt > 0) await sleep(100);
      answer = await hello(shared.port);
    }
    assert(answer.endsWith('\r\n\r\nhello'), 'hello from 127.0.0.1 once slots are free');
  });
  await shared.stop();
  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
