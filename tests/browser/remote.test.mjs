// The remote accounts page in a real browser, against s3rver started here as the remote.
//
// Where the service does not serve the panel API yet, the page's /api/ requests are answered
// by varnoke-remote-probe (built beside the binary), which runs the same handlers on the
// service's own database.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, afterEach, before, beforeEach, describe, test} from 'node:test';

import {BINARY, REPO, freePort, launchBrowser, screenshot, startService} from './harness.mjs';

const PROBE = path.join(path.dirname(BINARY), 'varnoke-remote-probe');
// s3rver listens on loopback, which the account client reaches only when this allows it.
const PROBE_ENV = {...process.env, VARNOKE_REMOTE_ALLOW_PRIVATE: '1'};
const S3RVER = path.join(REPO, 'tests', 'integration', 's3rver', 'node_modules', 's3rver', 'bin',
                         's3rver.js');
const MARKUP_KEY = '<img src=x onerror=alert(1)>.txt';
const ODD_KEY = 'x y&#%.txt';

let browser;
let context;
let page;
let service;
let remote;
let dialogs;

async function startS3rver() {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'varnoke-s3rver-'));
  const port = await freePort();
  const child = spawn('node', [S3RVER, '-d', dir, '-a', '127.0.0.1', '-p', String(port), '-s',
                               '--configure-bucket', 'remote'], {stdio: 'ignore'});
  const endpoint = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 20000;
  for (;;) {
    try {
      await fetch(endpoint + '/remote');
      break;
    } catch (err) {
      if (Date.now() > deadline) throw err;
      await new Promise((r) => setTimeout(r, 100));
    }
  }
  return {
    endpoint,
    put(key, body) {
      const file = path.join(dir, 'upload.tmp');
      fs.writeFileSync(file, body);
      const done = spawnSync(PROBE, ['put', endpoint, 'remote', 'S3RVER', 'S3RVER', key, file],
                             {encoding: 'utf8', env: PROBE_ENV});
      assert.equal(done.status, 0, done.stdout + done.stderr);
    },
    keys() {
      const done = spawnSync(PROBE, ['list', endpoint, 'remote', 'S3RVER', 'S3RVER', ''],
                             {encoding: 'utf8', env: PROBE_ENV});
      return done.stdout.split('\n').filter((l) => l).map((l) => l.split('\t')[0]);
    },
    async stop() {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      await exited;
      fs.rmSync(dir, {recursive: true, force: true});
    },
  };
}

// The fields of a multipart/form-data body (text fields only, as the page sends).
function multipartFields(contentType, body) {
  const boundary = /boundary=(?:"([^"]+)"|([^;]+))/.exec(contentType);
  const fields = {};
  if (!boundary) return fields;
  const parts = body.toString('utf8').split('--' + (boundary[1] || boundary[2]));
  for (const part of parts) {
    const split = part.indexOf('\r\n\r\n');
    if (split < 0) continue;
    const name = /name="([^"]*)"/.exec(part.slice(0, split));
    if (name) fields[name[1]] = part.slice(split + 4).replace(/\r\n$/, '');
  }
  return fields;
}

// Answers the page's /api/ requests with the probe when the service does not serve them.
async function routeApiIfMissing(user) {
  const check = await fetch(service.url + '/api/s3-remote', {headers: {'X-Varnoke-User': user}});
  if ((check.headers.get('content-type') || '').startsWith('application/json')) return;
  await page.route('**/api/**', async (route) => {
    const request = route.request();
    const url = new URL(request.url());
    const action = url.pathname.replace(/^.*\/api\//, '');
    const args = ['action', action, user, url.search.slice(1)];
    if (request.method() === 'POST') {
      const fields = multipartFields(request.headers()['content-type'] || '',
                                     request.postDataBuffer() || Buffer.alloc(0));
      args.push(new URLSearchParams(fields).toString());
    }
    const done = spawnSync(PROBE, args, {encoding: 'utf8',
                                         env: {...PROBE_ENV, VARNOKE_CONFIG_DIR: service.configDir}});
    await route.fulfill({status: 200, contentType: 'application/json', body: done.stdout});
  });
}

before(async () => {
  browser = await launchBrowser();
  context = await browser.newContext({viewport: {width: 1280, height: 800}});
  page = await context.newPage();
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.accept();
  });
});
after(async () => { await browser?.close(); });

beforeEach(async () => {
  if (!fs.existsSync(S3RVER)) return;
  dialogs = [];
  await page.unrouteAll();
  await context.setExtraHTTPHeaders({'X-Varnoke-User': 'alice'});
  // s3rver listens on loopback, which remote accounts reach only when this allows it.
  service = await startService({env: {VARNOKE_REMOTE_ALLOW_PRIVATE: '1'}});
  remote = await startS3rver();
  await routeApiIfMissing('alice');
});

afterEach(async () => {
  await remote?.stop();
  await service?.stop();
});

async function dialogCount(count) {
  const deadline = Date.now() + 5000;
  while (dialogs.length < count && Date.now() < deadline) {
    await new Promise((r) => setTimeout(r, 20));
  }
}

async function rowNames() {
  return page.locator('#explorer-body .row:not(.header) .name span').allTextContents();
}

async function addAccount(name) {
  await page.click('text=Add Account');
  const dialog = page.locator('#add-dialog');
  assert.equal(await dialog.locator('h3').textContent(), 'Add Remote S3 Account');
  assert.deepEqual(await dialog.locator('label').allTextContents(), [
    'ACCOUNT NAME (IDENTIFIER)', 'S3 BUCKET', 'ACCESS KEY', 'SECRET KEY', 'ENDPOINT URL',
    'PROXY TOKEN (OPTIONAL)']);
  await page.fill('#f-name', name);
  await page.fill('#f-bucket', 'remote');
  await page.fill('#f-access', 'S3RVER');
  await page.fill('#f-secret', 'S3RVER');
  await page.fill('#f-endpoint', remote.endpoint);
  await page.click('text=Save Account');
  await page.locator('.card').first().waitFor();
  assert.equal(await dialog.isVisible(), false);
}

describe('remote accounts page', {skip: !fs.existsSync(S3RVER) && 's3rver is not installed'}, () => {
  test('add, inspect, browse, copy a link, delete an object and the account', async () => {
    await context.grantPermissions(['clipboard-read', 'clipboard-write'],
                                   {origin: service.url});
    for (const key of ['a/b/c.txt', 'a/d.txt', 'e.txt', MARKUP_KEY, ODD_KEY]) {
      remote.put(key, 'x'.repeat(1536));
    }
    await page.goto(service.url + '/s3-remote');
    assert.equal(await page.title(), 'Remote S3 Accounts - Varnoke');
    await page.locator('text=No external accounts configured yet.').waitFor();
    await screenshot(page, 'remote-empty.png');

    // A server-side refusal shows as an alert and keeps the dialog open.
    await page.click('text=Add Account');
    await page.fill('#f-name', 'incomplete');
    await page.click('text=Save Account');
    await dialogCount(1);
    assert.deepEqual(dialogs, ['All fields except token are required']);
    dialogs = [];
    await page.click('#add-cancel');

    await addAccount('files');
    const card = page.locator('.card');
    assert.equal(await card.count(), 1);
    assert.equal(await card.locator('strong').textContent(), 'files');
    assert.equal(await card.locator('.where').textContent(), remote.endpoint + ' / remote');

    // Details: the secret masked until the eye is pressed; no token reads "None".
    await card.locator('text=Details').click();
    const inputs = card.locator('.details input');
    assert.deepEqual(await inputs.evaluateAll((all) => all.map((i) => [i.type, i.value])),
                     [['text', 'S3RVER'], ['password', 'S3RVER'], ['text', 'None']]);
    await card.locator('.eye').click();
    assert.equal(await inputs.nth(1).getAttribute('type'), 'text');
    await card.locator('.eye').click();
    assert.equal(await inputs.nth(1).getAttribute('type'), 'password');
    await screenshot(page, 'remote-details.png');

    // Browsing: folders first, then files; the markup key stays text.
    await card.locator('text=Browse').click();
    assert.equal(await page.locator('#explorer-title').textContent(), 'Exploring: files');
    await page.locator('#explorer-body .row.header').waitFor();
    assert.deepEqual(await rowNames(), ['a', MARKUP_KEY, 'e.txt', ODD_KEY].sort((x, y) =>
      x === 'a' ? -1 : y === 'a' ? 1 : x.localeCompare(y)));
    assert.equal(await page.locator('#explorer-body img').count(), 0);
    assert.equal(await page.locator('#explorer-body .row.file .size').first().textContent(), '1.5 KB');
    await screenshot(page, 'remote-root.png');

    // The View and Download links carry the key encoded.
    const oddRow = page.locator('#explorer-body .row.file', {hasText: ODD_KEY});
    assert.equal(await oddRow.locator('text=View').getAttribute('href'),
                 './view/files.jpg?id=x%20y%26%23%25.txt');
    assert.equal(await oddRow.locator('text=Download').getAttribute('href'),
                 './download/files.jpg?id=x%20y%26%23%25.txt');

    await page.locator('#explorer-body .row.folder', {hasText: 'a'}).first().click();
    assert.deepEqual(await rowNames(), ['..', 'b', 'd.txt']);
    assert.deepEqual(await page.locator('#crumbs a').allTextContents(), ['Root']);
    assert.equal(await page.locator('#crumbs .current').textContent(), 'a');
    await screenshot(page, 'remote-folder.png');

    await page.click('#mode-toggle');
    assert.match(await page.locator('#mode-toggle').textContent(), /Folder Mode: OFF/);
    assert.deepEqual(await rowNames(), remote.keys());
    await page.click('#mode-toggle');
    assert.match(await page.locator('#mode-toggle').textContent(), /Folder Mode: ON/);

    // Copy Link puts the proxy link on the clipboard.
    await page.locator('#explorer-body .row.file', {hasText: 'd.txt'}).locator('text=Copy Link')
        .click();
    await dialogCount(1);
    assert.deepEqual(dialogs, ['Proxy link copied to clipboard!']);
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
                 service.url + '/view/files.jpg?id=a%2Fd.txt');
    dialogs = [];

    // Deleting an object asks first, then the list comes back in the same folder.
    await page.locator('#explorer-body .row.file', {hasText: 'd.txt'}).locator('text=Delete')
        .click();
    await page.waitForFunction(() => !document.querySelector('#explorer-body').textContent
        .includes('d.txt'));
    assert.deepEqual(dialogs, ['Delete a/d.txt?']);
    assert.deepEqual(await rowNames(), ['..', 'b']);
    assert.equal(remote.keys().includes('a/d.txt'), false);
    dialogs = [];

    // Back to the cards; delete the account.
    await page.click('#explorer-back');
    await card.locator('[aria-label="Delete account"]').click();
    await page.locator('text=No external accounts configured yet.').waitFor();
    assert.deepEqual(dialogs, ['Delete this account? Proxied links will stop working.']);
  });

  test('a failing remote shows its message; the sidebar slides in or folds away', async () => {
    await page.setViewportSize({width: 400, height: 800});
    await page.goto(service.url + '/s3-remote');
    await page.locator('text=No external accounts configured yet.').waitFor();
    await addAccount('broken');
    await remote.stop();
    remote = null;
    await page.locator('.card').locator('text=Browse').click();
    const alert = page.locator('#explorer-body .alert');
    await alert.waitFor();
    assert.match(await alert.textContent(), /^S3 List Error: RequestError: /);
    await screenshot(page, 'remote-error-narrow.png');

    const sidebar = page.locator('#sidebar');
    const left = async () => (await sidebar.boundingBox()).x;
    assert.ok(await left() < 0, 'hidden on a narrow screen');
    await page.click('#menu-button');
    await page.waitForTimeout(300);
    assert.equal(await left(), 0);
    await page.locator('#backdrop').click({position: {x: 380, y: 400}});
    await page.waitForTimeout(300);
    assert.ok(await left() < 0, 'closed by the backdrop');
    // On a wide screen the menu button folds the sidebar away and brings it back.
    await page.setViewportSize({width: 1280, height: 800});
    await page.waitForTimeout(300);
    assert.equal(await left(), 0);
    await page.click('#menu-button');
    await page.waitForTimeout(300);
    assert.ok(await left() < 0, 'collapsed');
    await page.click('#menu-button');
    await page.waitForTimeout(300);
    assert.equal(await left(), 0);
  });
});
