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

import {BINARY, REPO, freePort, launchBrowser, look, screenshot, startService} from './harness.mjs';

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
                               '--configure-bucket', 'remote'],
                      // s3rver makes its continuation tokens with a cipher that OpenSSL 3
                      // keeps in its legacy provider.
                      {stdio: 'ignore', env: {...process.env, NODE_OPTIONS: '--openssl-legacy-provider'}});
  const endpoint = `http://127.0.0.1:${port}`;
  // Node takes seconds to start on a busy machine; the wait ends as soon as it answers. One
  // that never answers is stopped, or its process would keep the test file from ending.
  const deadline = Date.now() + 60000;
  for (;;) {
    try {
      await fetch(endpoint + '/remote');
      break;
    } catch (err) {
      if (Date.now() > deadline) {
        child.kill('SIGKILL');
        throw err;
      }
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
    // The same without waiting for the probe, for many objects at once.
    putAsync(key, body) {
      const file = path.join(dir, `upload-${key.replace(/\W/g, '_')}.tmp`);
      fs.writeFileSync(file, body);
      return new Promise((resolve, reject) => {
        const child = spawn(PROBE, ['put', endpoint, 'remote', 'S3RVER', 'S3RVER', key, file],
                            {stdio: 'ignore', env: PROBE_ENV});
        child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`put ${key}: ${code}`))));
      });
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
  assert.deepEqual(dialogs, [], 'no native dialog opened');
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

async function addAccount(name, endpoint = remote.endpoint) {
  await page.click('#add-button');
  const dialog = page.locator('#add-dialog');
  assert.equal(await dialog.locator('#add-title').textContent(), 'Add Remote S3 Account');
  assert.deepEqual(await dialog.locator('label').allTextContents(), [
    'ACCOUNT NAME (IDENTIFIER)', 'S3 BUCKET', 'ACCESS KEY', 'SECRET KEY', 'ENDPOINT URL',
    'PROXY TOKEN (OPTIONAL)']);
  await page.fill('#f-name', name);
  await page.fill('#f-bucket', 'remote');
  await page.fill('#f-access', 'S3RVER');
  await page.fill('#f-secret', 'S3RVER');
  await page.fill('#f-endpoint', endpoint);
  await page.click('text=Save Account');
  await page.locator(`.card[data-name="${name}"]`).waitFor();
  assert.equal(await dialog.isVisible(), false);
}

async function confirmYes() {
  await page.locator('#confirm-dialog').waitFor({state: 'visible'});
  const text = await page.locator('#confirm-text').textContent();
  await page.click('#confirm-yes');
  await page.locator('#confirm-dialog').waitFor({state: 'hidden'});
  return text;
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

    // A server-side refusal shows inside the dialog, which stays open.
    await page.click('#add-button');
    await page.fill('#f-name', 'incomplete');
    await page.click('text=Save Account');
    await page.locator('#add-error').waitFor();
    assert.equal(await page.locator('#add-error').textContent(), 'All fields except token are required');
    assert.equal(await page.locator('#add-dialog').isVisible(), true);
    await page.keyboard.press('Escape');
    await page.locator('#add-dialog').waitFor({state: 'hidden'});

    await addAccount('files');
    const card = page.locator('.card');
    assert.equal(await card.count(), 1);
    assert.equal(await card.locator('strong').textContent(), 'files');
    assert.equal(await card.locator('.where').textContent(), remote.endpoint + ' / remote');
    assert.equal(await card.locator('.alert').count(), 0, 'a reachable account shows no warning');

    // Details: the secret masked until the eye is pressed; no token reads "None".
    const details = card.locator('button', {hasText: 'Details'});
    assert.equal(await details.getAttribute('aria-expanded'), 'false');
    await details.click();
    assert.equal(await details.getAttribute('aria-expanded'), 'true');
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
    assert.equal(await page.locator('#more').count(), 0, 'one page holds everything');
    await screenshot(page, 'remote-root.png');

    // The View and Download links carry the key encoded.
    const oddRow = page.locator('#explorer-body .row.file', {hasText: ODD_KEY});
    assert.equal(await oddRow.locator('text=View').getAttribute('href'),
                 './view/files.jpg?id=x%20y%26%23%25.txt');
    assert.equal(await oddRow.locator('text=Download').getAttribute('href'),
                 './download/files.jpg?id=x%20y%26%23%25.txt');

    await look(page, 'remote-explorer-root');
    await page.setViewportSize({width: 1280, height: 800});
    await page.emulateMedia({colorScheme: 'light'});

    await page.locator('#explorer-body .row.folder', {hasText: 'a'}).first().click();
    assert.deepEqual(await rowNames(), ['..', 'b', 'd.txt']);
    assert.deepEqual(await page.locator('#crumbs a').allTextContents(), ['Root']);
    assert.equal(await page.locator('#crumbs a').getAttribute('href'), '#');
    assert.equal(await page.locator('#crumbs .current').textContent(), 'a');
    await screenshot(page, 'remote-folder.png');

    await page.click('#mode-toggle');
    assert.match(await page.locator('#mode-toggle').textContent(), /Folder Mode: OFF/);
    assert.equal(await page.locator('#mode-toggle').getAttribute('aria-pressed'), 'false');
    assert.deepEqual(await rowNames(), remote.keys());
    await page.click('#mode-toggle');
    assert.match(await page.locator('#mode-toggle').textContent(), /Folder Mode: ON/);

    // Copy Link puts the proxy link on the clipboard.
    await page.locator('#explorer-body .row.file', {hasText: 'd.txt'}).locator('text=Copy Link')
        .click();
    await page.locator('.toast', {hasText: 'Proxy link copied to clipboard!'}).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()),
                 service.url + '/view/files.jpg?id=a%2Fd.txt');

    // Deleting an object asks first, then the list comes back in the same folder.
    await page.locator('#explorer-body .row.file', {hasText: 'd.txt'}).locator('text=Delete')
        .click();
    assert.equal(await confirmYes(), 'Delete a/d.txt?');
    await page.waitForFunction(() => !document.querySelector('#explorer-body').textContent
        .includes('d.txt'));
    assert.deepEqual(await rowNames(), ['..', 'b']);
    assert.equal(remote.keys().includes('a/d.txt'), false);

    // Back to the cards; delete the account.
    await page.click('#explorer-back');
    await card.locator('[aria-label="Delete account"]').click();
    assert.equal(await confirmYes(), 'Delete this account? Proxied links will stop working.');
    await page.locator('text=No external accounts configured yet.').waitFor();
  });

  test('a failing remote says so in plain words; the drawer closes on Escape', async () => {
    await page.setViewportSize({width: 390, height: 800});
    await page.goto(service.url + '/s3-remote');
    await page.locator('text=No external accounts configured yet.').waitFor();
    await addAccount('broken');
    await remote.stop();
    remote = null;
    await page.locator('.card').locator('text=Browse').click();
    const alert = page.locator('#explorer-body .alert');
    await alert.waitFor();
    assert.match(await alert.locator('.alert-detail').textContent(), /^S3 List Error: RequestError: /);
    assert.equal(await alert.locator('.alert-title').textContent(),
                 'The endpoint could not be reached. Check the address and that the service is running.');
    await screenshot(page, 'remote-error-narrow.png');

    const sidebar = page.locator('#sidebar');
    const left = async () => (await sidebar.boundingBox()).x;
    assert.ok(await left() < 0, 'hidden on a narrow screen');
    await page.click('#menu-button');
    await page.waitForTimeout(300);
    assert.equal(await left(), 0);
    await page.locator('#backdrop').click({position: {x: 370, y: 400}});
    await page.waitForTimeout(300);
    assert.ok(await left() < 0, 'closed by the backdrop');
    await page.click('#menu-button');
    await page.waitForTimeout(300);
    assert.equal(await left(), 0);
    await page.keyboard.press('Escape');
    await page.waitForTimeout(300);
    assert.ok(await left() < 0, 'closed by Escape');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'menu-button');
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

  test('an account that cannot be reached is found when it is saved', async () => {
    await page.goto(service.url + '/s3-remote');
    await page.locator('text=No external accounts configured yet.').waitFor();
    // A loopback port with nothing listening.
    await addAccount('unreachable', 'http://127.0.0.1:' + await freePort());
    const warning = page.locator('.card[data-name="unreachable"] .alert.warn');
    await warning.waitFor();
    assert.match(await warning.locator('.alert-title').textContent(),
                 /^Saved, but the account could not be reached: The endpoint could not be reached\./);
    assert.match(await warning.locator('.alert-detail').textContent(), /^S3 List Error: /);
    await screenshot(page, 'remote-unreachable.png');
  });

  test('an account of more than one page says so and offers the next page', async () => {
    const total = 1003;
    await Promise.all(Array.from({length: 8}, async (_, lane) => {
      for (let i = lane; i < total; i += 8) await remote.putAsync(`k/${String(i).padStart(5, '0')}.txt`, 'x');
    }));
    await page.goto(service.url + '/s3-remote');
    await addAccount('big');
    await page.locator('.card').locator('text=Browse').click();
    await page.click('#mode-toggle');
    await page.locator('#more').waitFor();
    assert.equal(await page.locator('#explorer-body .row.file').count(), 1000);
    assert.match(await page.locator('#more').textContent(), /^Showing the first 1,000 objects; the account holds more\./);
    await look(page, 'remote-explorer-more', async () => {
      await page.evaluate(() => { document.getElementById('content').scrollTop = 1e9; });
    });
    await page.setViewportSize({width: 1280, height: 800});
    await page.emulateMedia({colorScheme: 'light'});
    await page.click('#load-more');
    await page.waitForFunction(() => document.querySelectorAll('#explorer-body .row.file').length === 1003);
    assert.equal(await page.locator('#more').count(), 0, 'the last page offers no more');
    assert.equal(await page.locator('#explorer-body .row.file .name span').last().textContent(), 'k/01002.txt');
  });
});
