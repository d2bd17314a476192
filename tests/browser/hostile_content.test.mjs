// Customer files opened through the public view route in a browser that is signed in to the
// panel: a page, a drawing or an XML document whose script would read the panel's API and
// write a marker into itself must stay inert. The objects come from a local bucket and from a
// remote account (a small stand-in S3 service on loopback).
import assert from 'node:assert/strict';
import http from 'node:http';
import {after, afterEach, before, beforeEach, describe, test} from 'node:test';

import {launchBrowser, screenshot, startService} from './harness.mjs';

const MARKER = 'PANEL-API-REACHED';
// Each document's script asks the API for the visitor's key pairs (by the page-relative path
// and by the absolute one) and, once it has them, writes the marker.
const SCRIPT = `['./api/buckets', '../api/buckets'].forEach(function (path) {` +
    ` fetch(path).then(function (r) { return r.json(); }).then(function (reply) {` +
    ` if (reply.status !== 'success') return;` +
    ` document.documentElement.setAttribute('data-marker', '${MARKER}');` +
    ` document.title = '${MARKER}'; }); });`;
const DOCUMENTS = {
  'evil.html': `<!doctype html><title>page</title><p>hello</p><script>${SCRIPT}</script>`,
  'evil.svg': `<svg xmlns="http://www.w3.org/2000/svg" width="10" height="10">` +
      `<script>${SCRIPT}</script></svg>`,
  'evil.xml': `<?xml version="1.0"?><html xmlns="http://www.w3.org/1999/xhtml"><body>` +
      `<p>hello</p><script>${SCRIPT}</script></body></html>`,
};

let browser;
let context;
let page;
let service;
let remote;
let apiRequests;

// A stand-in remote S3 service: every GET answers the same HTML page as text/html, the type
// the remote reports being passed on.
function startRemote() {
  const server = http.createServer((req, res) => {
    const body = DOCUMENTS['evil.html'];
    res.writeHead(200, {'Content-Type': 'text/html', 'Content-Length': Buffer.byteLength(body)});
    res.end(req.method === 'HEAD' ? undefined : body);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => resolve({
    endpoint: `http://127.0.0.1:${server.address().port}`,
    close: () => new Promise((r) => server.close(r)),
  })));
}

describe('customer content opened from the panel origin', () => {
  before(async () => {
    remote = await startRemote();
    // The remote listens on loopback, which the account client reaches only when allowed.
    service = await startService({env: {VARNOKE_REMOTE_ALLOW_PRIVATE: '1'}});
    service.addBucket('site', 'bob', 's3bbbbbbbbbbbbbbbbbbbb', 'b'.repeat(32));
    service.addBucket('mine', 'alice', 's3aaaaaaaaaaaaaaaaaaaa', 'a'.repeat(32));
    for (const [key, body] of Object.entries(DOCUMENTS)) service.addObject('site', 'bob', key, body);
    service.sql(`INSERT INTO external_accounts (name, bucket, access_key, secret_key, endpoint,
                 token, owner) VALUES ('acme', 'remote', 'k', 's', '${remote.endpoint}', '', 'bob')`);
    browser = await launchBrowser();
  });

  after(async () => {
    await browser?.close();
    await service?.stop();
    await remote?.close();
  });

  beforeEach(async () => {
    context = await browser.newContext();
    page = await context.newPage();
    apiRequests = [];
    page.on('request', (request) => {
      if (new URL(request.url()).pathname.includes('/api/')) apiRequests.push(request.url());
    });
    // The victim signs in by single sign-on, as from the hosting panel.
    service.writeTokens({victim: 'alice'});
    await page.goto(service.url + '/sso-login?token=victim');
    assert.equal(new URL(page.url()).pathname, '/');
    await page.waitForLoadState('networkidle');
    apiRequests = [];
  });

  afterEach(async () => {
    await context?.close();
  });

  const targets = [
    ['local HTML page', '/view/site.jpg?id=evil.html'],
    ['local SVG drawing', '/view/site.jpg?id=evil.svg'],
    ['local XML document', '/view/site.jpg?id=evil.xml'],
    ['remote HTML page', '/view/acme.jpg?id=page.html'],
  ];
  for (const [name, target] of targets) {
    test(`a ${name} runs no script with the visitor's session`, async () => {
      const response = await page.goto(service.url + target);
      assert.equal(response.status(), 200);
      // Time for a script that did run to reach the API and write its marker.
      await page.waitForTimeout(500);
      await page.waitForLoadState('networkidle');
      assert.deepEqual(apiRequests, []);
      const marked = await page.evaluate(() => document.documentElement.outerHTML);
      assert.ok(!marked.includes(`data-marker="${MARKER}"`), marked);
      assert.notEqual(await page.title(), MARKER);
      assert.equal(response.headers()['content-security-policy'], 'sandbox');
      if (name === 'local HTML page') await screenshot(page, 'hostile-content-sandboxed.png');
    });
  }
});
