// Every state of the three pages at a phone's and a desktop's width, in the light and the dark
// colour scheme: each is photographed into screenshots/ (looked at by people, not compared)
// and checked with axe-core, which must find no accessibility violation.
import assert from 'node:assert/strict';
import {after, before, describe, test} from 'node:test';
import zlib from 'node:zlib';

import {COOKIE, launchBrowser, look, sessionCookie, startService} from './harness.mjs';


// A small PNG (a 64 x 48 gradient), made here so the grid has real pictures to preview.
function png(width, height, seed) {
  const raw = Buffer.alloc((width * 3 + 1) * height);
  for (let y = 0; y < height; y++) {
    raw[y * (width * 3 + 1)] = 0;
    for (let x = 0; x < width; x++) {
      const o = y * (width * 3 + 1) + 1 + x * 3;
      raw[o] = (x * 4 + seed * 40) & 255;
      raw[o + 1] = (y * 5 + seed * 20) & 255;
      raw[o + 2] = (200 - seed * 30) & 255;
    }
  }
  const crcTable = Array.from({length: 256}, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 255] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const len = Buffer.alloc(4);
    len.writeUInt32BE(data.length);
    const body = Buffer.concat([Buffer.from(type), data]);
    const sum = Buffer.alloc(4);
    sum.writeUInt32BE(crc(body));
    return Buffer.concat([len, body, sum]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr[8] = 8;
  ihdr[9] = 2;
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr),
                        chunk('IDAT', zlib.deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

let browser;
let service;

before(async () => {
  browser = await launchBrowser();
  service = await startService();
  service.addBucket('photos', 'alice', 's3aaaa0000', 'secretA0000');
  service.addBucket('backups-2024', 'alice', '', '');
  service.addBucket('a-bucket-with-a-rather-long-name-for-narrow-screens', 'alice', 's3bbbb', 'secretB');
  for (let i = 0; i < 6; i++) service.addObject('photos', 'alice', `holiday/beach-${i}.png`, png(64, 48, i));
  service.addObject('photos', 'alice', 'holiday/notes.txt', 'sand');
  service.addObject('photos', 'alice', 'documents/2024/tax-return-final-version-signed.pdf', 'x'.repeat(250000));
  service.addObject('photos', 'alice', 'documents/readme.md', '# hi');
  service.addObject('photos', 'alice', 'cover.png', png(64, 48, 3));
  service.addObject('photos', 'alice', 'a file name that goes on and on and does not stop soon.txt', 'y'.repeat(3000));
  service.addBucket('empty', 'alice', 's3cccc', 'secretC');
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

async function newPage(user = {authenticated: true, user: 'alice'}) {
  const context = await browser.newContext();
  await context.addCookies([{name: COOKIE, value: sessionCookie(user), url: service.url}]);
  const page = await context.newPage();
  const foreign = [];
  page.on('request', (r) => { if (!r.url().startsWith(service.url) && !r.url().startsWith('data:')) foreign.push(r.url()); });
  page.on('dialog', (d) => { foreign.push('native dialog: ' + d.message()); d.dismiss(); });
  page.foreign = foreign;
  return page;
}

async function openPhotos(page) {
  await page.goto(service.url + '/');
  await page.click('.bucket-card[data-name="photos"] .bucket-open');
  await page.locator('#object-list, #object-grid').first().waitFor();
}

describe('every state, at 390 and 1440 px, light and dark, without accessibility violations', () => {
  test('login page: empty and with an error', async () => {
    const page = await newPage({});
    await page.goto(service.url + '/login');
    await look(page, 'login');
    await page.fill('#access_key', 'nobody');
    await page.fill('#secret_key', 'wrong');
    await page.click('#submit');
    await page.locator('#error-banner').waitFor();
    await look(page, 'login-error');
    assert.deepEqual(page.foreign, []);
    await page.context().close();
  });

  test('storage page: buckets, dialogs, objects in list, grid and explorer', async () => {
    const page = await newPage();
    await page.goto(service.url + '/');
    await page.locator('#bucket-list').waitFor();
    await look(page, 'buckets');
    await look(page, 'drawer', async (width) => {
      if (width < 769 && !(await page.locator('#app.drawer-open').count())) await page.click('#fold-btn');
      if (width > 768) await page.evaluate(() => document.getElementById('app').classList.remove('drawer-open'));
    });
    await page.evaluate(() => document.getElementById('app').classList.remove('drawer-open'));
    await page.click('#new-bucket-btn');
    await page.fill('#bucket-name', 'bad/name');
    await page.click('#bucket-create');
    await page.locator('#bucket-error').waitFor();
    await look(page, 'new-bucket-error');
    await page.keyboard.press('Escape');
    await page.click('.bucket-card[data-name="backups-2024"] .bucket-del');
    await look(page, 'delete-bucket-confirm');
    await page.click('#confirm-no');

    await page.click('.bucket-card[data-name="photos"] .bucket-open');
    await page.locator('#object-list').waitFor();
    await look(page, 'list');
    await page.check('.row[data-name="cover.png"] input.pick');
    await look(page, 'list-selected');
    await page.uncheck('.row[data-name="cover.png"] input.pick');
    await page.fill('#search', 'zzz');
    await look(page, 'search-nothing');
    await page.fill('#search', '');
    await page.click('#view-grid');
    await page.locator('#object-grid').waitFor();
    await page.waitForFunction(() => [...document.querySelectorAll('#object-grid img')].every((i) => i.complete && i.naturalWidth > 0));
    await look(page, 'grid');
    await page.click('#nav-explorer');
    await look(page, 'grid-explorer');
    await page.click('#view-list');
    await page.click('.row[data-name="holiday"] .name');
    await look(page, 'explorer-folder');

    await page.click('#settings-btn');
    await look(page, 'settings');
    await page.keyboard.press('Escape');
    await page.click('#view-title .crumbs a >> text=Buckets');
    await page.click('.bucket-card[data-name="backups-2024"] .bucket-open');
    await page.locator('#empty').waitFor();
    await look(page, 'bucket-empty');
    await page.click('#settings-btn');
    await page.locator('#generate-keys').waitFor();
    await look(page, 'settings-no-keys');
    await page.keyboard.press('Escape');

    await page.setInputFiles('#file-input', [{name: 'uploaded.txt', mimeType: 'text/plain', buffer: Buffer.from('hello')}]);
    await page.waitForFunction(() => document.querySelector('.upload-item[data-state="done"]'));
    await look(page, 'uploads');
    await page.click('#uploads-close');
    await page.evaluate(() => { localStorage.clear(); });
    assert.deepEqual(page.foreign, []);
    await page.context().close();
  });

  test('storage page: no buckets yet, and a session that ended', async () => {
    const page = await newPage({authenticated: true, user: 'newcomer'});
    await page.goto(service.url + '/');
    await page.locator('#empty').waitFor();
    await look(page, 'no-buckets');
    await page.context().clearCookies();
    await page.click('#nav-buckets');
    await page.locator('#signed-out').waitFor();
    await look(page, 'signed-out');
    assert.deepEqual(page.foreign, []);
    await page.context().close();
  });

  test('remote accounts page: empty, the add dialog, cards and the explorer', async () => {
    const page = await newPage();
    await page.goto(service.url + '/s3-remote');
    await page.locator('text=No external accounts configured yet.').waitFor();
    await look(page, 'remote-empty');
    await page.click('#add-button');
    await page.click('#add-save');
    await page.locator('#add-error').waitFor();
    await look(page, 'remote-add-error');
    await page.fill('#f-name', 'offline-archive');
    await page.fill('#f-bucket', 'archive');
    await page.fill('#f-access', 'AKIAEXAMPLE');
    await page.fill('#f-secret', 'secret');
    await page.fill('#f-endpoint', 'http://127.0.0.1:9');
    await page.click('#add-save');
    await page.locator('.card .alert.warn').waitFor();
    await page.click('.card >> text=Details');
    await look(page, 'remote-cards');
    await page.click('.card >> text=Browse');
    await page.locator('#explorer-body .alert').waitFor();
    await look(page, 'remote-explorer-error');
    assert.deepEqual(page.foreign, []);
    await page.context().close();
  });
});
