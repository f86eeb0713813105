'use strict';
// A page in headless Chromium (npm playwright-core driving Debian's chromium), served from a second
// loopback origin, uses `zentrova serve` as a web application would: JSON-RPC over a WebSocket,
// ranged fetches and FormData uploads across origins, then the same under an origin that is not
// allowed and with a token.
const fs = require('fs');
const http = require('http');
const path = require('path');
const { chromium } = require('playwright-core');
const { Serve, makeAssetTree, check, finish, assert, assertEqual } = require('./serve');

const CHROMIUM = process.env.ZENTROVA_CHROMIUM || '/usr/bin/chromium';

// The page's own origin: another port on 127.0.0.1, serving one empty page.
function startPageServer() {
  return new Promise((resolve) => {
    const server = http.createServer((request, response) => {
      response.writeHead(200, { 'Content-Type': 'text/html' });
      response.end('<!doctype html><title>control page</title>');
    });
    server.listen(0, '127.0.0.1', () => resolve(server));
  });
}

// Runs in the page: a WebSocket session that creates a manual engine with a counter, reads a value
// and waits for the counter's notification.
async function rpcInPage(port) {
  const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
  const messages = [];
  let wake = () => {};
  socket.onmessage = (event) => {
    messages.push(JSON.parse(event.data));
    wake();
  };
  await new Promise((resolve, reject) => {
    socket.onopen = resolve;
    socket.onerror = () => reject(new Error('WebSocket failed'));
  });
  const next = async (predicate) => {
    for (;;) {
      const found = messages.findIndex(predicate);
      if (found >= 0) return messages.splice(found, 1)[0];
      await new Promise((resolve) => { wake = resolve; });
    }
  };
  let id = 0;
  const call = (method, params) => {
    const mine = ++id;
    socket.send(JSON.stringify({ jsonrpc: '2.0', id: mine, method, params }));
    return next((m) => m.id === mine);
  };
  // The counter node is the event source; a build without it has nothing that emits events.
  const types = await call('callAction', { objectURI: 'zentrova', actionName: 'getNodeTypes', params: {} });
  if (!JSON.stringify(types.result).includes('"Counter"')) {
    socket.close();
    return { skipped: true };
  }
  const created = await call('createEngine', { config: { type: 'Zentrova.Manual', objectID: 'pageEngine',
    config: { graph: { nodes: [{ type: 'Zentrova.Counter', objectID: 'pageCounter' }] } } } });
  if (created.error) throw new Error(JSON.stringify(created.error));
  const version = await call('getValue', { objectURI: 'zentrova', key: 'versionName' });
  await call('addEventListener', { objectURI: 'pageCounter', eventName: 'valueChanged' });
  await call('callAction', { objectURI: 'pageCounter', actionName: 'increment', params: {} });
  const note = await next((m) => m.method === 'processEvent');
  await call('callAction', { objectURI: 'zentrova', actionName: 'destroyEngine', params: { engineID: 'pageEngine' } });
  socket.close();
  return { created: created.result, version: version.result, note };
}

// Runs in the page: a ranged download and a FormData upload across origins.
async function assetsInPage({ port, token }) {
  const auth = token ? { Authorization: `Bearer ${token}` } : {};
  const ranged = await fetch(`http://127.0.0.1:${port}/assets/user/thousand.wav`, { headers: { Range: 'bytes=10-19', ...auth } });
  const bytes = Array.from(new Uint8Array(await ranged.arrayBuffer()));
  const form = new FormData();
  form.append('note', 'a field');
  form.append('file', new Blob(['from the page'], { type: 'text/plain' }), 'page.txt');
  const uploaded = await fetch(`http://127.0.0.1:${port}/assets/output`, { method: 'POST', body: form, headers: auth });
  return { rangedStatus: ranged.status, bytes, uploadStatus: uploaded.status };
}

// Runs in the page: a plain fetch of an asset, through the browser's cache as a page's fetches go.
async function fetchInPage({ port, name, token }) {
  const response = await fetch(`http://127.0.0.1:${port}/assets/output/${name}`,
    { headers: token ? { Authorization: `Bearer ${token}` } : {} });
  return { status: response.status, text: await response.text() };
}

// Runs in the page: what a page of an origin that is not allowed can do. Its FormData upload
// needs no preflight, so it reaches the server whatever the page may read of the answer.
async function refusedInPage(port) {
  const opened = await new Promise((resolve) => {
    const socket = new WebSocket(`ws://127.0.0.1:${port}/`);
    socket.onopen = () => { socket.close(); resolve(true); };
    socket.onerror = () => resolve(false);
  });
  let readable = true;
  try {
    await fetch(`http://127.0.0.1:${port}/assets/user/thousand.wav`, { headers: { Range: 'bytes=0-9' } });
  } catch (e) {
    readable = false;
  }
  const form = new FormData();
  form.append('file', new Blob(['planted by a page'], { type: 'text/plain' }), 'planted.txt');
  await fetch(`http://127.0.0.1:${port}/assets/output`, { method: 'POST', body: form, mode: 'no-cors' }).catch(() => {});
  return { opened, readable };
}

async function main() {
  const assets = makeAssetTree();
  const thousand = Buffer.alloc(1000);
  for (let i = 0; i < 1000; ++i) thousand[i] = i & 0xff;
  fs.writeFileSync(path.join(assets, 'user', 'thousand.wav'), thousand);

  const pageServer = await startPageServer();
  const pageUrl = `http://127.0.0.1:${pageServer.address().port}/`;
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ['--no-sandbox'], headless: true });
  const page = await browser.newPage();
  await page.goto(pageUrl);

  const pageOrigin = `http://127.0.0.1:${pageServer.address().port}`;
  const byDefault = await Serve.start(assets);
  await check('by default the page can open no WebSocket, read no answer and store no file', async () => {
    const { opened, readable } = await page.evaluate(refusedInPage, byDefault.port);
    assert(!opened, 'the WebSocket opened');
    assert(!readable, 'the download was readable');
    assert(!fs.existsSync(path.join(assets, 'output', 'planted.txt')), 'the page stored a file');
  });
  await byDefault.stop();

  const open = await Serve.start(assets, ['--origin', pageOrigin]);
  await check('the page drives the object model over a WebSocket and receives events', async () => {
    const { created, version, note, skipped } = await page.evaluate(rpcInPage, open.port);
    if (skipped) {
      console.log('skip the page session check: no counter node in this build');
      return;
    }
    assertEqual(created, 'pageEngine');
    assertEqual(version, '1.0.0');
    assertEqual(note.params.objectURI.endsWith('pageCounter'), true, note.params.objectURI);
    assertEqual(note.params.data.value, 1);
  });
  await check('the page reads a ranged download and its upload answer across origins', async () => {
    const result = await page.evaluate(assetsInPage, { port: open.port, token: '' });
    assertEqual(result.rangedStatus, 206);
    assertEqual(JSON.stringify(result.bytes), JSON.stringify(Array.from(thousand.subarray(10, 20))));
    assertEqual(result.uploadStatus, 201);
    assertEqual(fs.readFileSync(path.join(assets, 'output', 'page.txt')).toString(), 'from the page');
  });
  await check('a file rendered again under its name is fetched anew, not taken from the cache', async () => {
    const take = path.join(assets, 'output', 'take.txt');
    fs.writeFileSync(take, 'first render');
    const first = await page.evaluate(fetchInPage, { port: open.port, name: 'take.txt' });
    assertEqual(first.text, 'first render');
    // As a render replaces its output: a new file moved over the old name.
    fs.writeFileSync(`${take}.next`, 'second render');
    fs.renameSync(`${take}.next`, take);
    const second = await page.evaluate(fetchInPage, { port: open.port, name: 'take.txt' });
    assertEqual(second.status, 200);
    assertEqual(second.text, 'second render');
  });
  await open.stop();

  const elsewhere = await Serve.start(assets, ['--origin', 'http://other.example']);
  await check('with another origin allowed, the WebSocket is refused, answers are unreadable, uploads refused', async () => {
    const { opened, readable } = await page.evaluate(refusedInPage, elsewhere.port);
    assert(!opened, 'the WebSocket opened');
    assert(!readable, 'the download was readable');
    assert(!fs.existsSync(path.join(assets, 'output', 'planted.txt')), 'the page stored a file');
  });
  await elsewhere.stop();

  const guarded = await Serve.start(assets, ['--origin', pageOrigin], { ZENTROVA_SERVER_TOKEN: 'page-token' });
  await check('with a token, requests carrying it pass their preflight', async () => {
    const result = await page.evaluate(assetsInPage, { port: guarded.port, token: 'page-token' });
    assertEqual(result.rangedStatus, 206);
    assertEqual(result.uploadStatus, 201);
    const without = await page.evaluate(assetsInPage, { port: guarded.port, token: '' });
    assertEqual(without.rangedStatus, 401);
  });
  await check('with a token, a file the page fetched is refused to a wrong token, not taken from the cache', async () => {
    fs.writeFileSync(path.join(assets, 'output', 'guarded.txt'), 'guarded bytes');
    const right = await page.evaluate(fetchInPage, { port: guarded.port, name: 'guarded.txt', token: 'page-token' });
    assertEqual(right.status, 200);
    assertEqual(right.text, 'guarded bytes');
    const wrong = await page.evaluate(fetchInPage, { port: guarded.port, name: 'guarded.txt', token: 'not-the-token' });
    assertEqual(wrong.status, 401);
    assert(!wrong.text.includes('guarded bytes'), 'the cached file was given to a wrong token');
  });
  await guarded.stop();

  await browser.close();
  pageServer.close();
  finish();
}

main().catch((e) => {
  console.log(`FAIL ${e.stack}`);
  process.exit(1);
});
