'use strict';
// Bounds on what a peer may make the server wait for or hold: the head's deadline and size, the
// target's size, and a Content-Length that is no number. The server keeps answering after each.
const { TestServer, RawClient, check, finish, assert, assertEqual } = require('./harness');

async function exchange(port, request) {
  const c = await RawClient.connect(port);
  c.socket.write(request);
  await c.untilEnded(15000);
  return c.received.toString('latin1');
}

async function stillAnswers(port) {
  const response = await exchange(port, 'GET /hello HTTP/1.1\r\nHost: x\r\n\r\n');
  assert(response.startsWith('HTTP/1.1 200 OK\r\n'), `the server no longer answers: ${response.slice(0, 40)}`);
  assert(response.endsWith('\r\n\r\nhello'), 'hello body');
}

async function main() {
  // The head deadline is shortened from its 30 s so that the check stays quick.
  const server = await TestServer.start(['--head-timeout-ms', '500']);

  await check('an unfinished head is closed after the deadline, with no answer and no handler', async () => {
    const from = server.lines.length;
    const c = await RawClient.connect(server.port);
    c.socket.write('GET /hello HTTP/1.1\r\nHost: x\r\n');
    await c.untilEnded(10000);
    assertEqual(c.received.length, 0, 'bytes answered');
    const newId = (await server.waitFor(/^NEW (\d+)$/, 1000, from))[1];
    assertEqual(server.linesMatching(new RegExp(`^(OPEN|CLOSE|ERROR) ${newId}\\b`)).length, 0, 'handler lines');
    await stillAnswers(server.port);
  });

  const cases = [
    ['a 20 KiB head', `GET /hello HTTP/1.1\r\nHost: x\r\nX-Filler: ${'a'.repeat(20 * 1024)}\r\n\r\n`,
      'HTTP/1.1 431 Request Header Fields Too Large\r\n'],
    ['a 9 KiB target', `GET /hello?${'q'.repeat(9 * 1024)} HTTP/1.1\r\nHost: x\r\n\r\n`, 'HTTP/1.1 414 URI Too Long\r\n'],
    ['"Content-Length: abc"', 'POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n',
      'HTTP/1.1 400 Bad Request\r\n'],
    ['a Content-Length above 2^64 - 1', 'POST /upload HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999999999999\r\n\r\n',
      'HTTP/1.1 400 Bad Request\r\n'],
  ];
  for (const [what, request, statusLine] of cases) {
    await check(`${what} is answered "${statusLine.trim()}" and closed`, async () => {
      const response = await exchange(server.port, request);
      assert(response.startsWith(statusLine), `response starts: ${JSON.stringify(response.slice(0, 60))}`);
      await stillAnswers(server.port);
    });
  }

  await server.stop();

  await check('a streamed body whose handler never answers gets 500 once the exchange is idle', async () => {
    // The idle limit is shortened from its 60 s so that the check stays quick.
    const idle = await TestServer.start(['--idle-timeout-ms', '300']);
    const c = await RawClient.connect(idle.port);
    // Announces more than is read whole, sends a little of it and stalls.
    c.socket.write('POST /silent HTTP/1.1\r\nHost: x\r\nContent-Length: 60000000\r\n\r\n' + 'b'.repeat(1000));
    await c.untilEnded(10000);
    const response = c.received.toString('latin1');
    assert(response.startsWith('HTTP/1.1 500 Internal Server Error\r\n'), `response: ${response.slice(0, 60)}`);
    await stillAnswers(idle.port);
    await idle.stop();
  });

  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
