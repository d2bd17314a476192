// The storage page in a real browser, against the real service and its panel API.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import zlib from 'node:zlib';
import {after, afterEach, before, beforeEach, describe, test} from 'node:test';

import {COOKIE, launchBrowser, screenshot, sessionCookie, startService} from './harness.mjs';

const WIDE = {width: 1280, height: 800};

let browser;
let service;
let context;
let page;
let dialogs;
let foreign;

// The page's scripts must never open a native dialog; confirmations are the page's own.
function watchPage() {
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  // Every request the page makes stays on the service.
  page.on('request', (request) => {
    const url = request.url();
    if (!url.startsWith(service.url) && !url.startsWith('data:') && !url.startsWith('blob:')) {
      foreign.push(url);
    }
  });
}

// Whether this build has the panel API at all; without it only the page's own behaviour can be
// tried, and the tests that need the API are skipped.
const apiReady = await (async () => {
  const probe = await startService();
  try {
    const status = await new Promise((resolve, reject) => {
      http.get(probe.url + '/api/buckets', {agent: false, headers: {'X-Varnoke-User': 'alice'}},
               (reply) => { reply.resume(); resolve(reply.statusCode); }).on('error', reject);
    });
    return status !== 404 && status !== 501;
  } finally {
    await probe.stop();
  }
})();

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

beforeEach(async () => {
  dialogs = [];
  foreign = [];
  context = await browser.newContext({viewport: WIDE});
  page = await context.newPage();
  service = await startService();
  watchPage();
});

afterEach(async () => {
  assert.deepEqual(dialogs, [], 'no native dialog opened');
  assert.deepEqual(foreign, [], 'no request left the service');
  await context?.close();
  await service?.stop();
});

// A whole-user login for alice (as the hosting panel's single sign-on leaves it).
async function loginAs(user = 'alice', bucket = undefined) {
  const values = {authenticated: true, user};
  if (bucket) values.bucket = bucket;
  await context.addCookies([{name: COOKIE, value: sessionCookie(values), url: service.url}]);
}

function apiTest(name, fn) {
  return test(name, {skip: apiReady ? false : 'the panel API is not part of this build'}, fn);
}

// A PNG of `width` x `height` with noise in it (so it compresses poorly, like a photo).
function bigPng(width, height) {
  const raw = crypto.randomBytes((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) raw[y * (width * 3 + 1)] = 0;
  const table = Array.from({length: 256}, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = table[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const out = Buffer.alloc(12 + data.length);
    out.writeUInt32BE(data.length, 0);
    out.write(type, 4, 'ascii');
    data.copy(out, 8);
    out.writeUInt32BE(crc(out.subarray(4, 8 + data.length)), 8 + data.length);
    return out;
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
                        chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

async function names(selector) {
  return page.locator(selector).evaluateAll((nodes) => nodes.map((n) => n.dataset.name));
}

async function shownRows() {
  return names('#object-list .row.item');
}

async function confirmYes() {
  const dialog = page.locator('#confirm-dialog');
  await dialog.waitFor({state: 'visible'});
  const text = await page.locator('#confirm-text').textContent();
  await page.click('#confirm-yes');
  await dialog.waitFor({state: 'hidden'});
  return text;
}

// Runs boto3 against the service's S3 side with a key pair: 'ok' or the error code.
function s3List(bucket, accessKey, secretKey) {
  const script = `
import sys, boto3
from botocore.config import Config
client = boto3.client('s3', endpoint_url=sys.argv[1], aws_access_key_id=sys.argv[3],
                      aws_secret_access_key=sys.argv[4], region_name='us-east-1',
                      config=Config(s3={'addressing_style': 'path'}, retries={'max_attempts': 1}))
try:
    client.list_objects_v2(Bucket=sys.argv[2])
    print('ok')
except Exception as err:
    print(getattr(err, 'response', {}).get('Error', {}).get('Code', type(err).__name__))
`;
  const result = spawnSync('/usr/bin/python3', ['-c', script, service.url, bucket, accessKey, secretKey],
                           {encoding: 'utf8'});
  assert.equal(result.status, 0, result.stderr);
  return result.stdout.trim();
}

describe('storage page without data', () => {
  test('lays out the page, offers no dead entries and loads nothing from elsewhere', async () => {
    await loginAs('alice');
    await page.goto(service.url + '/');
    assert.equal(await page.title(), 'Varnoke S3 Storage - Varnoke');
    assert.equal(await page.locator('#user-name').textContent(), 'alice');
    assert.equal(await page.locator('.avatar').textContent(), 'a');
    assert.equal(await page.locator('#view-title').textContent(), 'All Buckets');
    assert.equal(await page.locator('#search').getAttribute('placeholder'), 'Search...');
    assert.equal(await page.locator('#settings-btn').getAttribute('title'), 'Settings');
    assert.equal(await page.locator('#upload-btn').isHidden(), true);
    assert.equal(await page.locator('#view-switch').isHidden(), true);
    assert.equal(await page.locator('#delete-selected').isHidden(), true);
    const entries = (await page.locator('.sidebar .nav-item').allTextContents()).map((t) => t.trim());
    assert.deepEqual(entries, ['Buckets', 'Remote S3', 'Explorer Mode', 'Logout']);
    assert.equal(await page.locator('#nav-remote').getAttribute('href'), './s3-remote');
    // A failed or missing list still ends in the empty state, never a spinner for ever.
    await page.locator('#empty').waitFor();
    assert.match(await page.locator('#empty').textContent(), /^No buckets found\. /);

    // The settings dialog with no bucket open; Escape closes it and focus returns.
    await page.click('#settings-btn');
    assert.equal(await page.locator('#settings-body').textContent(),
                 'Please select a bucket first to view its API credentials.');
    await page.keyboard.press('Escape');
    await page.locator('#settings-dialog').waitFor({state: 'hidden'});
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settings-btn');
  });

  test('the narrow layout turns the sidebar into a drawer', async () => {
    await page.setViewportSize({width: 400, height: 760});
    await loginAs('alice');
    await page.goto(service.url + '/');
    await page.locator('#empty').waitFor();
    const sidebarRight = async () => {
      const box = await page.locator('#sidebar').boundingBox();
      return box.x + box.width;
    };
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().right <= 0);
    assert.equal(await page.locator('#usage').isHidden(), true, 'no usage indicator on a phone');
    await screenshot(page, 'storage-narrow.png');

    await page.click('#fold-btn');
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().left >= 0);
    assert.equal(await page.locator('#overlay').isVisible(), true);
    assert.ok(await sidebarRight() > 200);
    await screenshot(page, 'storage-drawer.png');
    // A tap on the dimmed part closes it.
    await page.mouse.click(380, 400);
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().right <= 0);
    assert.equal(await page.locator('#overlay').isHidden(), true);

    // On a wide screen the same button folds the sidebar away and back.
    await page.setViewportSize(WIDE);
    await page.click('#fold-btn');
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().right <= 0);
    await page.click('#fold-btn');
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().left >= 0);
  });

  test('view and explorer modes live in local storage', async () => {
    await loginAs('alice');
    await page.goto(service.url + '/');
    await page.locator('#empty').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('s3ExplorerMode')), null);
    await page.click('#nav-explorer');
    assert.equal(await page.evaluate(() => localStorage.getItem('s3ExplorerMode')), 'true');
    await page.reload();
    assert.equal(await page.locator('#nav-explorer').getAttribute('aria-pressed'), 'true');
    await page.click('#nav-explorer');
    assert.equal(await page.evaluate(() => localStorage.getItem('s3ExplorerMode')), 'false');
    await page.evaluate(() => localStorage.setItem('s3ViewMode', 'grid'));
    await page.reload();
    assert.equal(await page.locator('#view-grid').getAttribute('aria-pressed'), 'true');
  });
});

describe('storage page with the panel API', () => {
  apiTest('lists buckets, opens one, shows sizes and remembers list or grid', async () => {
    service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
    service.addBucket('backups', 'alice', 's3bbbb', 'secretB');
    service.addBucket('other', 'bob', 's3cccc', 'secretC');
    service.addObject('photos', 'alice', 'empty.txt', '');
    service.addObject('photos', 'alice', 'almost.bin', 'x'.repeat(1023));
    service.addObject('photos', 'alice', 'one-k.bin', 'x'.repeat(1024));
    service.addObject('photos', 'alice', 'half.bin', 'x'.repeat(1536));
    const svg = '<svg xmlns="http://www.w3.org/2000/svg" width="8" height="8">' +
                '<rect width="8" height="8" fill="#f59e0b"/></svg>';
    service.addObject('photos', 'alice', 'dot.svg', svg);
    await loginAs('alice');
    await page.goto(service.url + '/');
    await page.locator('#bucket-list').waitFor();
    assert.deepEqual((await names('.bucket-card')).sort(), ['backups', 'photos']);
    assert.match(await page.locator('.bucket-card[data-name="photos"] .bucket-date').textContent(),
                 /^Created on \S+/);
    assert.equal(await page.locator('#usage-figure').textContent(), '2');
    await screenshot(page, 'storage-buckets.png');

    // Search filters the buckets by name as you type.
    await page.fill('#search', 'PHO');
    assert.deepEqual(await names('.bucket-card'), ['photos']);
    await page.fill('#search', '');

    await page.click('.bucket-card[data-name="photos"]');
    await page.locator('#object-list').waitFor();
    assert.equal(await page.locator('#view-title').textContent(), 'Buckets/photos');
    assert.equal(await page.locator('#upload-btn').isVisible(), true);
    assert.equal(await page.locator('#view-switch').isVisible(), true);
    const sizes = await page.locator('#object-list .row.item').evaluateAll((rows) =>
        Object.fromEntries(rows.map((r) => [r.dataset.name, r.querySelector('.col-size').textContent])));
    assert.deepEqual(sizes, {'empty.txt': '0 B', 'almost.bin': '1023 B', 'one-k.bin': '1 KB',
                             'half.bin': '1.5 KB', 'dot.svg': `${svg.length} B`});
    assert.equal(await page.locator('#usage-sub').textContent(), '5 objects');
    // Download keeps the file's name; a click on a name opens what a browser can show.
    const link = page.locator('.row[data-name="half.bin"] a[title="Download"]');
    assert.equal(await link.getAttribute('href'), 'api/download?bucket=photos&key=half.bin');
    assert.equal(await link.getAttribute('download'), 'half.bin');
    const named = page.locator('.row[data-name="dot.svg"] a.name');
    assert.equal(await named.getAttribute('target'), '_blank');
    assert.equal(await page.locator('.row[data-name="half.bin"] a.name').getAttribute('download'), 'half.bin');
    await screenshot(page, 'storage-list.png');

    await page.click('#view-grid');
    await page.locator('#object-grid').waitFor();
    // The image preview comes from the service, lazily.
    const img = page.locator('.card[data-name="dot.svg"] img');
    assert.equal(await img.getAttribute('loading'), 'lazy');
    await page.waitForFunction(() => document.querySelector('.card img').naturalWidth > 0);
    await screenshot(page, 'storage-grid.png');
    await page.reload();
    await page.click('.bucket-card[data-name="photos"]');
    await page.locator('#object-grid').waitFor();
    assert.equal(await page.evaluate(() => localStorage.getItem('s3ViewMode')), 'grid');
    await page.click('#view-list');
    await page.reload();
    await page.click('.bucket-card[data-name="photos"]');
    await page.locator('#object-list').waitFor();

    await page.setViewportSize({width: 400, height: 760});
    await page.waitForFunction(() => document.getElementById('sidebar').getBoundingClientRect().right <= 0);
    assert.equal(await page.locator('#usage').isHidden(), true, 'no usage indicator on a phone');
    assert.equal(await page.locator('.upload-label').isHidden(), true, 'the upload button as an icon');
    await screenshot(page, 'storage-narrow-bucket.png');
    await page.setViewportSize(WIDE);

    // The breadcrumb leads back to the list.
    await page.click('#view-title .crumbs a >> text=Buckets');
    await page.locator('#bucket-list').waitFor();
    assert.equal(await page.locator('#upload-btn').isHidden(), true);
  });

  apiTest('explorer mode shows folders, ".." and breadcrumbs, and deletes a ticked folder', async () => {
    service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
    for (const key of ['a/b/c.txt', 'a/d.txt', 'e.txt']) service.addObject('photos', 'alice', key, key);
    await loginAs('alice');
    await page.goto(service.url + '/');
    await page.click('.bucket-card[data-name="photos"]');
    await page.locator('#object-list').waitFor();
    assert.deepEqual((await shownRows()).sort(), ['a/b/c.txt', 'a/d.txt', 'e.txt'], 'flat: full keys');

    await page.click('#nav-explorer');
    assert.deepEqual(await shownRows(), ['a', 'e.txt']);
    assert.equal(await page.locator('.row[data-name="a"]').getAttribute('data-type'), 'folder');
    await page.click('.row[data-name="a"] .name');
    assert.deepEqual(await shownRows(), ['..', 'b', 'd.txt']);
    assert.equal(await page.locator('.row[data-name=".."] input').count(), 0, 'no tick box on ..');
    assert.equal(await page.locator('#view-title').textContent(), 'Buckets/photos/a');
    await screenshot(page, 'storage-explorer.png');
    await page.click('.row[data-name="b"] .name');
    assert.deepEqual(await shownRows(), ['..', 'c.txt']);
    // A middle crumb, then "..", lead back up.
    await page.click('#view-title .crumbs a >> text=a');
    assert.deepEqual(await shownRows(), ['..', 'b', 'd.txt']);
    await page.click('.row[data-name=".."]');
    assert.deepEqual(await shownRows(), ['a', 'e.txt']);

    // The same folders in the grid.
    await page.click('#view-grid');
    assert.deepEqual(await names('#object-grid .card'), ['a', 'e.txt']);
    await page.click('#view-list');

    await page.check('.row[data-name="a"] input.pick');
    assert.equal(await page.locator('#delete-selected').isVisible(), true);
    const deletes = [];
    page.on('request', (r) => { if (r.url().includes('/api/delete?')) deletes.push(new URL(r.url()).searchParams.get('key')); });
    await page.click('#delete-selected');
    assert.equal(await confirmYes(), 'Are you sure you want to delete 1 selected item(s)?');
    await page.waitForFunction(() => document.querySelectorAll('#object-list .row.item').length === 1);
    assert.deepEqual(deletes.sort(), ['a/b/c.txt', 'a/d.txt']);
    assert.deepEqual(service.keys('photos'), ['e.txt']);
    assert.equal(await page.locator('#delete-selected').isHidden(), true);
    assert.equal(await page.locator('#delete-label').textContent(), 'Delete Selected');
  });

  apiTest('a hostile key shows as typed, is searchable and deletable', async () => {
    const key = `it's "<b>"&<img src=x onerror=alert(1)>.txt`;
    service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
    service.addObject('photos', 'alice', key, 'x');
    service.addObject('photos', 'alice', 'plain.txt', 'y');
    await loginAs('alice');
    await page.goto(service.url + '/');
    await page.click('.bucket-card[data-name="photos"]');
    await page.locator('#object-list').waitFor();
    assert.deepEqual((await shownRows()).sort(), [key, 'plain.txt'].sort());
    const row = page.locator('#object-list .row.item').filter({hasText: 'it\'s'});
    assert.equal(await row.locator('.name .text').textContent(), key);
    assert.equal(await page.locator('img').count(), 0);
    await page.fill('#search', '"<B>"');
    assert.deepEqual(await shownRows(), [key]);
    await row.locator('button[title="Delete"]').click();
    assert.equal(await confirmYes(), `Delete object ${key}?`);
    // The search stays; nothing is left that matches it.
    await page.locator('#empty', {hasText: 'Nothing matches your search.'}).waitFor();
    await page.fill('#search', '');
    assert.deepEqual(await shownRows(), ['plain.txt']);
    assert.deepEqual(service.keys('photos'), ['plain.txt']);
    assert.equal(fs.existsSync(service.objectFile('photos', 'alice', key)), false);
  });

  apiTest('bulk delete sends one request after another', async () => {
    service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
    for (let i = 0; i < 6; i++) service.addObject('photos', 'alice', `f${i}.txt`, 'x');
    await loginAs('alice');
    // Counts, inside the page, the deletes under way at once.
    await page.addInitScript(() => {
      const send = window.fetch;
      window.deletesOpen = 0;
      window.deletesMost = 0;
      window.fetch = async function (url, init) {
        const isDelete = String(url).startsWith('api/delete?');
        if (isDelete) window.deletesMost = Math.max(window.deletesMost, ++window.deletesOpen);
        try {
          return await send.call(this, url, init);
        } finally {
          if (isDelete) window.deletesOpen--;
        }
      };
    });
    await page.goto(service.url + '/');
    await page.click('.bucket-card[data-name="photos"]');
    await page.locator('#object-list').waitFor();
    await page.check('#tick-all');
    assert.equal(await page.locator('input.pick:checked').count(), 6);
    await page.uncheck('.row[data-name="f5.txt"] input.pick');
    assert.equal(await page.locator('#tick-all').evaluate((b) => b.indeterminate), true);
    await page.click('#delete-selected');
    assert.equal(await confirmYes(), 'Are you sure you want to delete 5 selected item(s)?');
    await page.waitForFunction(() => document.querySelectorAll('#object-list .row.item').length === 1);
    assert.deepEqual(service.keys('photos'), ['f5.txt']);
    assert.equal(await page.evaluate(() => window.deletesMost), 1, 'never two deletes at once');

    // Cancelling deletes nothing.
    await page.check('.row[data-name="f5.txt"] input.pick');
    await page.click('#delete-selected');
    await page.click('#confirm-no');
    assert.deepEqual(service.keys('photos'), ['f5.txt']);
  });

  apiTest('uploads by button and by drop, with progress, at the top level', async () => {
    service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
    service.addObject('photos', 'alice', 'docs/old.txt', 'old');
    await loginAs('alice');
    await page.goto(service.url + '/');
    await page.click('.bucket-card[data-name="photos"]');
    await page.locator('#object-list').waitFor();
    await page.click('#nav-explorer');
    await page.click('.row[data-name="docs"] .name');

    // Slow the upload down so its progress can be seen.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    await cdp.send('Network.emulateNetworkConditions',
                   {offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 400 * 1024});
    const big = Buffer.alloc(900 * 1024, 7);
    const chooser = page.waitForEvent('filechooser');
    await page.click('#upload-btn');
    await (await chooser).setFiles([
      {name: 'big.bin', mimeType: 'application/octet-stream', buffer: big},
      {name: 'note.txt', mimeType: 'text/plain', buffer: Buffer.from('hello')},
    ]);
    await page.waitForFunction(() => {
      const stat = document.querySelector('.upload-item .upload-stat');
      return stat && /^([1-9]\d?) %/.test(stat.textContent);
    });
    await screenshot(page, 'storage-upload-progress.png');
    await cdp.send('Network.emulateNetworkConditions',
                   {offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1});
    await page.waitForFunction(() =>
        [...document.querySelectorAll('.upload-item')].every((n) => n.dataset.state === 'done'));
    const stats = await page.locator('.upload-item .upload-stat').allTextContents();
    assert.equal(stats.length, 2);
    for (const stat of stats) assert.match(stat, /^100 % · [\d.]+ [KMGT]?B\/s$/);
    assert.equal(await page.locator('#uploads-title').textContent(), 'Uploads complete');
    // The files land at the top level and the view returns there.
    await page.waitForFunction(() => document.querySelector('.row[data-name="big.bin"]'));
    assert.deepEqual(await shownRows(), ['docs', 'big.bin', 'note.txt']);
    assert.deepEqual(service.keys('photos'), ['big.bin', 'docs/old.txt', 'note.txt']);
    assert.equal(fs.readFileSync(service.objectFile('photos', 'alice', 'big.bin')).length, big.length);

    // A synthetic drop of two files goes the same way, and shows the drop frame while dragging.
    await page.click('#uploads-close');
    await page.evaluate(() => {
      const data = new DataTransfer();
      data.items.add(new File(['first'], 'drop-1.txt', {type: 'text/plain'}));
      data.items.add(new File(['second!'], 'drop-2.txt', {type: 'text/plain'}));
      window.dispatchEvent(new DragEvent('dragenter', {dataTransfer: data, bubbles: true, cancelable: true}));
      window.__dropData = data;
    });
    assert.equal(await page.locator('#drop-overlay').isVisible(), true);
    await page.evaluate(() => {
      document.getElementById('content').dispatchEvent(
          new DragEvent('drop', {dataTransfer: window.__dropData, bubbles: true, cancelable: true}));
    });
    assert.equal(await page.locator('#drop-overlay').isHidden(), true);
    await page.waitForFunction(() => document.querySelector('.row[data-name="drop-2.txt"]'));
    assert.deepEqual(service.keys('photos'),
                     ['big.bin', 'docs/old.txt', 'drop-1.txt', 'drop-2.txt', 'note.txt']);
    assert.equal(fs.readFileSync(service.objectFile('photos', 'alice', 'drop-2.txt'), 'utf8'), 'second!');
  });

  apiTest('an upload after the session ended shows "Unauthorized"', async () => {
    service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
    await loginAs('alice');
    await page.goto(service.url + '/');
    await page.click('.bucket-card[data-name="photos"]');
    await page.locator('#empty').waitFor();
    assert.equal(await page.locator('#empty').textContent(),
                 'This bucket is empty. Drag files here or click Upload.');
    await context.clearCookies();
    await page.setInputFiles('#file-input', {name: 'late.txt', mimeType: 'text/plain', buffer: Buffer.from('x')});
    const message = page.locator('.upload-item[data-state="failed"] .upload-msg');
    await message.waitFor();
    assert.equal(await message.textContent(), 'Unauthorized');
    assert.equal(await page.locator('#uploads-title').textContent(), '1 upload failed');
    await screenshot(page, 'storage-upload-failed.png');
    assert.deepEqual(service.keys('photos'), []);
  });

  apiTest('a bucket-bound login opens its bucket, shows its keys at once and renews them', async () => {
    service.addBucket('photos', 'alice', 's3aaaa0000', 'secretA0000');
    service.addBucket('private', 'alice', 's3bbbb0000', 'secretB0000');
    service.addObject('photos', 'alice', 'cat.txt', 'meow');
    assert.equal(s3List('photos', 's3aaaa0000', 'secretA0000'), 'ok');
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], {origin: service.url});

    await page.goto(service.url + '/login');
    await page.fill('#access_key', 's3aaaa0000');
    await page.fill('#secret_key', 'secretA0000');
    await page.click('#submit');
    await page.waitForURL(service.url + '/');
    await page.locator('#object-list').waitFor();
    assert.equal(await page.locator('#location').textContent(), 'photos');

    await page.click('#settings-btn');
    await page.locator('#access-key').waitFor();
    assert.equal(await page.locator('#settings-bucket').textContent(), 'photos');
    assert.equal(await page.locator('#access-key').inputValue(), 's3aaaa0000');
    assert.equal(await page.locator('#secret-key').getAttribute('type'), 'password');
    await page.click('#secret-toggle');
    assert.equal(await page.locator('#secret-key').getAttribute('type'), 'text');
    assert.equal(await page.locator('#secret-key').inputValue(), 'secretA0000');
    await page.click('#copy-secret');
    await page.locator('.toast', {hasText: 'Copied to clipboard!'}).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'secretA0000');
    await screenshot(page, 'storage-settings.png');

    await page.click('#renew-keys');
    assert.equal(await confirmYes(), 'Generate new S3 keys? Old keys will stop working immediately.');
    await page.waitForFunction(() => document.getElementById('access-key')?.value !== 's3aaaa0000');
    const accessKey = await page.locator('#access-key').inputValue();
    const secretKey = await page.locator('#secret-key').inputValue();
    assert.match(accessKey, /^s3[0-9a-f]{20}$/);
    assert.match(secretKey, /^[0-9a-f]{32}$/);
    assert.notEqual(s3List('photos', 's3aaaa0000', 'secretA0000'), 'ok', 'old pair refused');
    assert.equal(s3List('photos', accessKey, secretKey), 'ok', 'new pair works');

    // Escape closes the dialog and gives focus back.
    await page.keyboard.press('Escape');
    await page.locator('#settings-dialog').waitFor({state: 'hidden'});
    assert.equal(await page.evaluate(() => document.activeElement.id), 'settings-btn');

    // "Buckets" lists the bound bucket only.
    await page.click('#nav-buckets');
    await page.locator('#bucket-list').waitFor();
    assert.deepEqual(await names('.bucket-card'), ['photos']);
  });

  apiTest('works under the /s3 prefix', async () => {
    service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
    service.addObject('photos', 'alice', 'cat.txt', 'meow');
    await loginAs('alice');
    const paths = [];
    page.on('request', (r) => paths.push(new URL(r.url()).pathname));
    await page.goto(service.url + '/s3/');
    await page.click('.bucket-card[data-name="photos"]');
    await page.locator('.row[data-name="cat.txt"]').waitFor();
    assert.ok(paths.includes('/s3/api/buckets'), paths.join(' '));
    assert.ok(paths.includes('/s3/api/objects'), paths.join(' '));
    const [popup] = await Promise.all([
      context.waitForEvent('page'),
      page.click('.row[data-name="cat.txt"] a.name'),
    ]);
    await popup.waitForLoadState();
    assert.equal(new URL(popup.url()).pathname, '/s3/api/download');
    assert.equal(await popup.locator('body').textContent(), 'meow');
    await popup.close();
  });
});

// Places `count` objects in one go (one sqlite3 run, files written here), for big buckets.
function addManyObjects(bucket, owner, keys) {
  const statements = ['BEGIN'];
  for (const key of keys) {
    const file = service.objectFile(bucket, owner, key);
    fs.mkdirSync(path.dirname(file), {recursive: true});
    fs.writeFileSync(file, 'x');
    statements.push(`INSERT INTO objects (bucket, key, size, content_type, owner) VALUES ('${bucket}', '${key}', 1, 'text/plain', '${owner}')`);
  }
  statements.push('COMMIT');
  service.sql(statements.join(';\n'));
}

describe('big buckets', () => {
  apiTest('only the rows in view are in the page; scrolling, search and tick-all reach them all', async () => {
    service.addBucket('big', 'alice', 's3aaaa', 'secretA');
    const keys = Array.from({length: 5000}, (_, i) => `d${i % 10}/file-${String(i).padStart(5, '0')}.txt`);
    addManyObjects('big', 'alice', keys);
    await loginAs('alice');
    // The whole list is held back: the first screen comes from the first page alone.
    let release;
    const held = new Promise((resolve) => { release = resolve; });
    await page.route(/\/api\/objects\?bucket=big$/, async (route) => {
      await held;
      await route.continue();
    });
    await page.goto(service.url + '/big');
    await page.locator('#object-list .row.item').first().waitFor();
    assert.equal(await page.locator('#usage-sub').textContent(), '200+ objects, loading\u2026');
    assert.equal(await page.locator('#object-list .row.item').first().getAttribute('data-name'), keys.slice().sort()[0]);
    release();
    await page.locator('#usage-sub', {hasText: '5000 objects'}).waitFor();
    await page.unrouteAll();
    const rowsInPage = () => page.locator('#object-list .row.item').count();
    assert.ok(await rowsInPage() < 60, `a screenful of rows, not 5000 (${await rowsInPage()})`);
    assert.equal(await page.locator('#usage-sub').textContent(), '5000 objects');

    // The last row comes into the page when scrolled to.
    await page.evaluate(() => { const c = document.getElementById('content'); c.scrollTop = c.scrollHeight; });
    await page.locator(`.row[data-name="${keys[4999]}"]`).waitFor();
    assert.ok(await rowsInPage() < 60);

    // Search reaches every object, not only the rows shown.
    await page.fill('#search', 'file-04321');
    assert.deepEqual(await shownRows(), ['d1/file-04321.txt']);
    await page.fill('#search', '');

    // Tick-all ticks all 5000 shown, not only the rows in the page.
    await page.check('#tick-all');
    assert.equal(await page.locator('#delete-selected').getAttribute('title'), '5000 selected');
    await page.uncheck('#tick-all');
    assert.equal(await page.locator('#delete-selected').isHidden(), true);

    // The same in the grid and in explorer mode.
    await page.click('#view-grid');
    await page.locator('#object-grid .card').first().waitFor();
    assert.ok(await page.locator('#object-grid .card').count() < 80);
    await page.click('#view-list');
    await page.click('#nav-explorer');
    assert.deepEqual(await shownRows(), ['d0', 'd1', 'd2', 'd3', 'd4', 'd5', 'd6', 'd7', 'd8', 'd9']);
    await page.click('.row[data-name="d3"] .name');
    assert.equal(await page.locator('#object-list .row.item').first().getAttribute('data-name'), '..');
    assert.ok(await rowsInPage() < 60);
  });
});

describe('day-one states', () => {
  apiTest('a user without buckets creates one from the empty state and deletes it after a confirmation', async () => {
    await loginAs('alice');
    await page.goto(service.url + '/');
    await page.locator('#empty').waitFor();
    assert.match(await page.locator('#empty').textContent(), /create one to start uploading/);
    assert.equal(await page.locator('#new-bucket-btn').isVisible(), true);
    await page.click('#empty-new-bucket');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'bucket-name');
    // An empty name and a name the service refuses say why, in the dialog.
    await page.click('#bucket-create');
    assert.equal(await page.locator('#bucket-error').textContent(), 'Enter a name for the bucket.');
    await page.fill('#bucket-name', '..');
    await page.press('#bucket-name', 'Enter');
    await page.waitForFunction(() => document.getElementById('bucket-error').textContent !== 'Enter a name for the bucket.');
    assert.equal(await page.locator('#bucket-dialog').isVisible(), true);
    await page.fill('#bucket-name', 'first-bucket');
    await page.press('#bucket-name', 'Enter');
    await page.locator('.bucket-card[data-name="first-bucket"]').waitFor();
    assert.equal(await page.locator('#bucket-dialog').isVisible(), false);
    assert.equal(service.sql("SELECT owner FROM buckets WHERE name = 'first-bucket'").trim(), 'alice');

    service.addObject('first-bucket', 'alice', 'keep.txt', 'x');
    await page.click('.bucket-card[data-name="first-bucket"] .bucket-del');
    assert.equal(await page.locator('#confirm-text').textContent(),
                 'Delete the bucket "first-bucket" and every file in it? This cannot be undone.');
    await page.click('#confirm-no');
    assert.equal(service.sql("SELECT count(*) FROM buckets WHERE name = 'first-bucket'").trim(), '1');
    await page.click('.bucket-card[data-name="first-bucket"] .bucket-del');
    await page.click('#confirm-yes');
    await page.locator('#empty').waitFor();
    assert.equal(service.sql("SELECT count(*) FROM buckets WHERE name = 'first-bucket'").trim(), '0');
    assert.deepEqual(service.keys('first-bucket'), []);
  });

  apiTest('where creating is not allowed, the empty state says whom to ask; bound logins delete nothing', async () => {
    fs.writeFileSync(path.join(service.configDir, 'serverconfig.json'),
                     JSON.stringify({s3_storage_path: path.join(path.dirname(service.configDir), 'storage', '{username}'),
                                     s3_allow_create_bucket: false}));
    // The configuration is read again within five seconds.
    await new Promise((r) => setTimeout(r, 5500));
    await loginAs('alice');
    await page.goto(service.url + '/');
    await page.locator('#empty').waitFor();
    assert.match(await page.locator('#empty').textContent(), /ask them for one/);
    assert.equal(await page.locator('#new-bucket-btn').isHidden(), true);
    assert.equal(await page.locator('#empty button').count(), 0);

    service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
    await context.clearCookies();
    await loginAs('alice', 'photos');
    await page.goto(service.url + '/');
    await page.click('#nav-buckets');
    await page.locator('.bucket-card[data-name="photos"]').waitFor();
    assert.equal(await page.locator('.bucket-del').count(), 0);
  });

  apiTest('a bucket without keys offers to generate them instead of copying "Not Generated"', async () => {
    service.addBucket('made-by-s3', 'alice', '', '');
    await context.grantPermissions(['clipboard-read', 'clipboard-write'], {origin: service.url});
    await loginAs('alice');
    await page.goto(service.url + '/');
    await page.click('.bucket-card[data-name="made-by-s3"] .bucket-open');
    await page.click('#settings-btn');
    await page.locator('#generate-keys').waitFor();
    assert.equal(await page.locator('#access-key').count(), 0);
    assert.doesNotMatch(await page.locator('#settings-body').textContent(), /Not Generated/);
    await page.click('#generate-keys');
    await page.locator('#access-key').waitFor();
    const accessKey = await page.locator('#access-key').inputValue();
    assert.match(accessKey, /^s3[0-9a-f]{20}$/);
    assert.equal(service.sql("SELECT access_key FROM buckets WHERE name = 'made-by-s3'").trim(), accessKey);
    await page.click('#copy-access');
    await page.locator('.toast', {hasText: 'Copied to clipboard!'}).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), accessKey);
  });

  apiTest('an ended session says so and links to the login page', async () => {
    service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
    await loginAs('alice');
    await page.goto(service.url + '/');
    await page.locator('#bucket-list').waitFor();
    await context.clearCookies();
    await page.click('#nav-buckets');
    await page.locator('#signed-out').waitFor();
    assert.match(await page.locator('#empty').textContent(), /^Your session has ended/);
    assert.doesNotMatch(await page.locator('#content').textContent(), /No buckets found/);
    assert.equal(await page.locator('#signed-out a').getAttribute('href'), 'login');
    await page.click('#empty a');
    await page.waitForURL(service.url + '/login');
  });

  apiTest('grid previews are thumbnails, and downloads keep the file name', async () => {
    service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
    // A 600 x 400 PNG: its thumbnail is far smaller than the original.
    const original = bigPng(600, 400);
    const file = service.objectFile('photos', 'alice', 'wide.png');
    fs.mkdirSync(path.dirname(file), {recursive: true});
    fs.writeFileSync(file, original);
    service.sql(`INSERT INTO objects (bucket, key, size, content_type, owner) VALUES ('photos', 'wide.png', ${original.length}, 'image/png', 'alice')`);
    service.addObject('photos', 'alice', 'docs/report.bin', 'report');
    await loginAs('alice');
    const previews = [];
    page.on('response', async (r) => {
      if (r.url().includes('/api/download?') && r.request().resourceType() === 'image') {
        previews.push({url: r.url(), type: r.headers()['content-type'], size: (await r.body()).length});
      }
    });
    await page.goto(service.url + '/photos');
    await page.click('#view-grid');
    await page.waitForFunction(() => document.querySelector('.card[data-name="wide.png"] img')?.naturalWidth > 0);
    assert.equal(previews.length, 1);
    assert.match(previews[0].url, /[?&]w=\d+/);
    assert.equal(previews[0].type, 'image/jpeg');
    assert.ok(previews[0].size < original.length / 4, `${previews[0].size} vs ${original.length}`);
    assert.equal(await page.evaluate(() => document.querySelector('.card[data-name="wide.png"] img').naturalWidth), 320);

    const [download] = await Promise.all([
      page.waitForEvent('download'),
      page.click('.card[data-name="docs/report.bin"] a[title="Download"]', {force: true}),
    ]);
    assert.equal(download.suggestedFilename(), 'report.bin');
    assert.equal(fs.readFileSync(await download.path(), 'utf8'), 'report');
  });
});

describe('one look, shared', () => {
  test('the three pages carry the same stylesheet and script, compressed, and follow the dark preference', async () => {
    await loginAs('alice');
    const looks = [];
    for (const url of ['/login', '/', '/s3-remote']) {
      const reply = await page.goto(service.url + url);
      assert.equal(reply.headers()['content-encoding'], 'gzip', url);
      assert.equal(reply.headers()['vary'], 'Accept-Encoding', url);
      const light = await page.evaluate(() => [getComputedStyle(document.documentElement).getPropertyValue('--accent').trim(),
                                               typeof window.VarnokeUI.formatSize, window.VarnokeUI.formatSize(1536)]);
      await page.emulateMedia({colorScheme: 'dark'});
      const dark = await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--accent').trim());
      await page.emulateMedia({colorScheme: 'light'});
      looks.push([...light, dark]);
    }
    assert.deepEqual(looks, Array(3).fill(['#4338ca', 'function', '1.5 KB', '#a5b4fc']));
    // The focus ring stands out from the page: 3:1 or more against the background, 2 px wide.
    await page.goto(service.url + '/');
    const rings = [];
    for (const presses of [1, 4]) {  // a sidebar entry, then a control of the top bar
      for (let i = 0; i < presses; i++) await page.keyboard.press('Tab');
      rings.push(await page.evaluate(() => {
      const style = getComputedStyle(document.activeElement);
      const rgb = (text) => text.match(/\d+/g).slice(0, 3).map(Number);
      const lum = (c) => {
        const [r, g, b] = c.map((v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; });
        return 0.2126 * r + 0.7152 * g + 0.0722 * b;
      };
      const ratio = (a, b) => (Math.max(lum(a), lum(b)) + 0.05) / (Math.min(lum(a), lum(b)) + 0.05);
      // Against what lies behind the element: the nearest ancestor with a background colour.
      let behind = document.activeElement.parentElement;
      while (behind && /rgba\(.*, 0\)|transparent/.test(getComputedStyle(behind).backgroundColor)) behind = behind.parentElement;
      const back = behind ? getComputedStyle(behind).backgroundColor : 'rgb(255, 255, 255)';
      return {id: document.activeElement.id, width: style.outlineWidth, style: style.outlineStyle,
              contrast: ratio(rgb(style.outlineColor), rgb(back))};
      }));
    }
    assert.deepEqual(rings.map((r) => r.id), ['nav-buckets', 'fold-btn']);
    for (const ring of rings) {
      assert.equal(ring.style, 'solid');
      assert.equal(ring.width, '2px');
      assert.ok(ring.contrast >= 3, `focus ring contrast ${ring.contrast.toFixed(2)}:1 on ${ring.id}`);
    }
    // Uncompressed when the browser does not ask for gzip.
    const plain = await new Promise((resolve, reject) => {
      http.get(service.url + '/login', {agent: false}, (r) => { r.resume(); resolve(r.headers); }).on('error', reject);
    });
    assert.equal(plain['content-encoding'], undefined);
  });

  apiTest('every API request of the pages says it comes from them', async () => {
    service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
    service.addObject('photos', 'alice', 'a.txt', 'a');
    await loginAs('alice');
    const seen = [];
    page.on('request', (r) => {
      if (new URL(r.url()).pathname.startsWith('/api/')) seen.push([new URL(r.url()).pathname, r.headers()['x-requested-with']]);
    });
    await page.goto(service.url + '/');
    await page.click('.bucket-card[data-name="photos"] .bucket-open');
    await page.locator('.row[data-name="a.txt"]').waitFor();
    await page.setInputFiles('#file-input', {name: 'b.txt', mimeType: 'text/plain', buffer: Buffer.from('b')});
    await page.locator('.row[data-name="b.txt"]').waitFor();
    await page.click('.row[data-name="a.txt"] button[title="Delete"]');
    await confirmYes();
    await page.waitForFunction(() => !document.querySelector('.row[data-name="a.txt"]'));
    await page.goto(service.url + '/s3-remote');
    await page.locator('text=No external accounts configured yet.').waitFor();
    const paths = new Set(seen.map(([p]) => p));
    for (const p of ['/api/buckets', '/api/objects', '/api/upload', '/api/delete', '/api/s3-remote']) assert.ok(paths.has(p), p);
    assert.deepEqual(seen.filter(([, h]) => h !== 'XMLHttpRequest'), []);
  });
});
