'use strict';
// Hostile peers against the server's request framing: bodies it cannot delimit (transfer codings,
// Content-Length values read differently by different readers) are refused before any handler
// sees them, and a head that ends in bare line feeds is answered at once.
const { TestServer, RawClient, check, finish, assert, assertEqual } = require('../network/server/peers/harness');

async function exchange(port, request, timeoutMs = 10000) {
  const c = await RawClient.connect(port);
  c.socket.write(request);
  await c.untilEnded(timeoutMs);
  return c.received.toString('latin1');
}

async function main() {
  const server = await TestServer.start();

  const refused = [
    ['a chunked body', 'Transfer-Encoding: chunked\r\n', '5\r\nhello\r\n0\r\n\r\n', 411],
    ['a chunked body with a Content-Length', 'Transfer-Encoding: chunked\r\nContent-Length: 5\r\n',
      '5\r\nhello\r\n0\r\n\r\n', 411],
    ['any transfer coding', 'transfer-encoding: gzip\r\nContent-Length: 5\r\n', 'hello', 411],
    ['a hexadecimal length', 'Content-Length: 0x10\r\n', 'sixteen bytes...', 400],
    ['a signed length', 'Content-Length: +5\r\n', 'hello', 400],
    ['minus one', 'Content-Length: -1\r\n', 'hello', 400],
    ['a length with trailing text', 'Content-Length: 5abc\r\n', 'hello', 400],
    ['a length list', 'Content-Length: 5, 5\r\n', 'hello', 400],
    ['two different lengths', 'Content-Length: 5\r\nContent-Length: 3\r\n', 'hello', 400],
    ['two different lengths in two spellings', 'content-length: 3\r\nContent-Length: 5\r\n', 'hello', 400],
    // One length on two lines: a reader in front may frame by one line and this server by the other.
    ['the same length twice', 'Content-Length: 5\r\ncontent-length: 005\r\n', 'hello', 400],
    ['two transfer codings on two lines', 'Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n', 'hello', 400],
    ['a length folded onto another header', 'X-Note: a\r\n Content-Length: 5\r\n', 'hello', 400],
  ];
  const statusLines = { 400: 'HTTP/1.1 400 Bad Request\r\n', 411: 'HTTP/1.1 411 Length Required\r\n' };
  for (const [what, headers, body, status] of refused) {
    await check(`${what} gets ${status} and never reaches a handler`, async () => {
      const from = server.lines.length;
      const response = await exchange(server.port, `POST /upload HTTP/1.1\r\nHost: x\r\n${headers}\r\n${body}`);
      assert(response.startsWith(statusLines[status]), `response starts: ${JSON.stringify(response.slice(0, 60))}`);
      assertEqual(server.lines.slice(from).filter((l) => l.startsWith('HTTP ')).length, 0, 'handler calls');
    });
  }

  await check('one length on one line is read', async () => {
    const response = await exchange(server.port,
      'POST /upload HTTP/1.1\r\nHost: x\r\ncontent-length: 005\r\n\r\nhello');
    assert(response.startsWith('HTTP/1.1 200 OK\r\n'), `response starts: ${JSON.stringify(response.slice(0, 60))}`);
    assert(response.endsWith('5 aaf4c61ddcc5e8a2dabede0f3b482cd9aea9434d whole'), `body: ${response.slice(-60)}`);
  });

  for (const [what, request] of [
    ['LF LF', 'GET /hello HTTP/1.1\nHost: x\n\n'],
    ['LF CR LF', 'GET /hello HTTP/1.1\nHost: x\n\r\n'],
    ['LF LF with a body behind it', 'POST /upload HTTP/1.1\nContent-Length: 5\n\nhello'],
  ]) {
    await check(`a head ending in ${what} is answered at once`, async () => {
      // The head deadline is 30 s: an answer within 3 s means the end of the head was seen.
      const response = await exchange(server.port, request, 3000);
      assert(response.startsWith('HTTP/1.1 200 OK\r\n'), `response starts: ${JSON.stringify(response.slice(0, 60))}`);
    });
  }

  await check('the server still answers', async () => {
    const response = await exchange(server.port, 'GET /hello HTTP/1.1\r\nHost: x\r\n\r\n');
    assert(response.endsWith('\r\n\r\nhello'), 'hello body');
  });
  await server.stop();
  finish();
}

main().catch((e) => {
  console.error(e);
  process.exit(1);
});
