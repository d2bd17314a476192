// The storage page as a file manager: sorting, range selection and keys, new folders, public
// links, uploads into folders, and moving files and folders; in a real browser against the
// real service, checked against the rows, the files on disk and an S3 client's listing.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import {after, afterEach, before, beforeEach, describe, test} from 'node:test';

import {COOKIE, launchBrowser, look, screenshot, sessionCookie, sqlQuote, startService} from './harness.mjs';

const WIDE = {width: 1280, height: 800};

let browser;
let service;
let context;
let page;
let dialogs;

before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

beforeEach(async () => {
  dialogs = [];
  context = await browser.newContext({viewport: WIDE});
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  page = await context.newPage();
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
  service = await startService();
  service.addBucket('photos', 'alice', 's3photoskey', 'photossecret');
  await context.addCookies([{name: COOKIE, value: sessionCookie({authenticated: true, user: 'alice'}),
                             url: service.url}]);
});

afterEach(async () => {
  assert.deepEqual(dialogs, [], 'no native dialog opened');
  await context?.close();
  await service?.stop();
});

// Opens the bucket in list view, explorer mode as asked.
async function openPhotos(explorer = false) {
  await page.goto(service.url + '/');
  await page.evaluate((on) => localStorage.setItem('s3ExplorerMode', String(on)), explorer);
  await page.goto(service.url + '/');
  await page.click('.bucket-card[data-name="photos"] .bucket-open');
  await page.locator('#object-list, #empty').first().waitFor();
}

async function shownRows() {
  return page.locator('#object-list .row.item').evaluateAll((nodes) => nodes.map((n) => n.dataset.name));
}

async function confirmYes() {
  await page.locator('#confirm-dialog').waitFor({state: 'visible'});
  const text = await page.locator('#confirm-text').textContent();
  await page.click('#confirm-yes');
  await page.locator('#confirm-dialog').waitFor({state: 'hidden'});
  return text;
}

// The S3 side's listing of a bucket (boto3, all pages): [key, size] pairs.
function s3Listing(bucket, prefix = '') {
  const script = `
import sys, json, boto3
from botocore.config import Config
client = boto3.client('s3', endpoint_url=sys.argv[1], aws_access_key_id='s3photoskey',
                      aws_secret_access_key='photossecret', region_name='us-east-1',
                      config=Config(s3={'addressing_style': 'path'}, retries={'max_attempts': 1}))
out = []
for page in client.get_paginator('list_objects_v2').paginate(Bucket=sys.argv[2], Prefix=sys.argv[3]):
    out += [[o['Key'], o['Size']] for o in page.get('Contents', [])]
print(json.dumps(out))
`;
  const result = spawnSync('/usr/bin/python3', ['-c', script, service.url, bucket, prefix],
                           {encoding: 'utf8', maxBuffer: 64 << 20});
  assert.equal(result.status, 0, result.stderr);
  return JSON.parse(result.stdout);
}

describe('sorting and selecting', () => {
  test('a column header sorts by name, size or date, both ways, and the choice outlives a reload', async () => {
    // Names whose order differs by each column; file10 after file9 (numbers read as numbers).
    const files = [['b-file9.txt', 300, '2026-01-03 10:00:00'], ['a-file10.txt', 10, '2026-01-01 10:00:00'],
                   ['C-file.txt', 2000, '2026-01-02 10:00:00']];
    for (const [key, size, date] of files) {
      service.addObject('photos', 'alice', key, 'x'.repeat(size));
      service.sql(`UPDATE objects SET last_modified = ${sqlQuote(date)} WHERE key = ${sqlQuote(key)}`);
    }
    service.addObject('photos', 'alice', 'zdir/inner.txt', 'y');
    await openPhotos(true);
    const cases = [
      // header clicked, rows after the click (the folder stays first)
      ['#sort-name', ['zdir', 'a-file10.txt', 'b-file9.txt', 'C-file.txt'], 'ascending'],
      ['#sort-name', ['zdir', 'C-file.txt', 'b-file9.txt', 'a-file10.txt'], 'descending'],
      ['#sort-size', ['zdir', 'a-file10.txt', 'b-file9.txt', 'C-file.txt'], 'ascending'],
      ['#sort-size', ['zdir', 'C-file.txt', 'b-file9.txt', 'a-file10.txt'], 'descending'],
      ['#sort-date', ['zdir', 'a-file10.txt', 'C-file.txt', 'b-file9.txt'], 'ascending'],
    ];
    for (const [header, rows, order] of cases) {
      await page.click(header);
      assert.deepEqual(await shownRows(), rows, header);
      const cell = page.locator(header).locator('xpath=..');
      assert.equal(await cell.getAttribute('data-sorted'), order, header);
    }
    await page.reload();
    await page.click('.bucket-card[data-name="photos"] .bucket-open');
    await page.locator('#object-list').waitFor();
    assert.deepEqual(await shownRows(), ['zdir', 'a-file10.txt', 'C-file.txt', 'b-file9.txt'], 'kept across reloads');
    // By keyboard: the header is a button; Enter on it reverses the order.
    await page.focus('#sort-date');
    await page.keyboard.press('Enter');
    assert.deepEqual(await shownRows(), ['zdir', 'b-file9.txt', 'C-file.txt', 'a-file10.txt']);
    assert.equal(await page.evaluate(() => document.activeElement.id), 'sort-date');
    await look(page, 'list-sorted');
  });

  test('shift-click ticks a range, Ctrl-A ticks all shown, Delete deletes them after the confirmation', async () => {
    for (let i = 0; i < 8; i++) service.addObject('photos', 'alice', `f${i}.txt`, String(i));
    await openPhotos(false);
    await page.click('#sort-name');
    const box = (name) => page.locator(`.row.item[data-name="${name}"] .pick`);
    await box('f1.txt').click();
    await box('f4.txt').click({modifiers: ['Shift']});
    const ticked = async () => page.locator('.row.item.selected').evaluateAll((n) => n.map((r) => r.dataset.name));
    assert.deepEqual(await ticked(), ['f1.txt', 'f2.txt', 'f3.txt', 'f4.txt']);
    // Shift with Space on the keyboard does the same from the last box ticked.
    await box('f6.txt').focus();
    await page.keyboard.down('Shift');
    await page.keyboard.press('Space');
    await page.keyboard.up('Shift');
    assert.deepEqual(await ticked(), ['f1.txt', 'f2.txt', 'f3.txt', 'f4.txt', 'f5.txt', 'f6.txt']);
    // Escape clears; Ctrl-A ticks everything shown (the search narrows what is shown).
    await page.keyboard.press('Escape');
    assert.deepEqual(await ticked(), []);
    await page.fill('#search', 'f');
    await page.locator('#object-list').click({position: {x: 600, y: 10}});
    await page.keyboard.press('Control+a');
    assert.equal((await ticked()).length, 8);
    // Inside the search box Ctrl-A selects its text, not the files.
    await page.click('#tick-all');
    await page.focus('#search');
    await page.keyboard.press('Control+a');
    assert.deepEqual(await ticked(), []);
    await page.fill('#search', '');
    await box('f0.txt').click();
    await box('f2.txt').click({modifiers: ['Shift']});
    await page.keyboard.press('Delete');
    assert.match(await confirmYes(), /delete 3 selected item/);
    await page.waitForFunction(() => document.querySelectorAll('#object-list .row.item').length === 5);
    assert.deepEqual(service.keys('photos'), ['f3.txt', 'f4.txt', 'f5.txt', 'f6.txt', 'f7.txt']);
    assert.equal(fs.existsSync(service.objectFile('photos', 'alice', 'f0.txt')), false);
    // Cmd-Backspace asks the same; the answer Cancel deletes nothing.
    await box('f3.txt').click();
    await page.keyboard.press('Meta+Backspace');
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    assert.match(await page.locator('#confirm-text').textContent(), /delete 1 selected item/);
    await page.click('#confirm-no');
    assert.deepEqual(service.keys('photos'), ['f3.txt', 'f4.txt', 'f5.txt', 'f6.txt', 'f7.txt']);
  });
});

describe('folders and links', () => {
  test('a new folder is a folder marker, as an S3 client makes one, in the folder shown', async () => {
    service.addObject('photos', 'alice', 'docs/a.txt', 'a');
    service.addObject('photos', 'alice', 'docs/blocker', 'file in the way');
    await openPhotos(true);
    await page.click('.row.item[data-name="docs"] .name');
    await page.locator('.row.item[data-name="a.txt"]').waitFor();
    // Keyboard only: the button, the name, Enter.
    await page.focus('#new-folder-btn');
    await page.keyboard.press('Enter');
    await page.locator('#folder-dialog').waitFor({state: 'visible'});
    assert.match(await page.locator('#folder-hint').textContent(), /In photos\/docs\//);
    await page.keyboard.type('reports/2026');
    await look(page, 'new-folder');
    await page.keyboard.press('Enter');
    await page.locator('#folder-dialog').waitFor({state: 'hidden'});
    await page.locator('.row.item[data-name="reports"]').waitFor();
    assert.match(await page.locator('#view-title').textContent(), /docs/, 'still in the folder');
    assert.ok(service.keys('photos').includes('docs/reports/2026/'));
    assert.ok(fs.statSync(service.objectFile('photos', 'alice', 'docs/reports/2026')).isDirectory());
    const listed = s3Listing('photos', 'docs/reports/');
    assert.deepEqual(listed, [['docs/reports/2026/', 0]]);

    // Refusals show in the dialog: a file in the way, a name with an empty or dot segment.
    const cases = [['blocker', /file of that name is in the way/], ['a//b', /cannot be empty/],
                   ['..', /cannot be empty/], ['   ', /Enter a name/]];
    for (const [name, message] of cases) {
      await page.click('#new-folder-btn');
      await page.fill('#folder-name', name);
      await page.click('#folder-create');
      await page.locator('#folder-error').waitFor({state: 'visible'});
      assert.match(await page.locator('#folder-error').textContent(), message, name);
      await page.keyboard.press('Escape');
    }
    assert.equal(fs.statSync(service.objectFile('photos', 'alice', 'docs/blocker')).isFile(), true);
  });

  test('a row copies the public link of its file, and the settings say what such links mean', async () => {
    service.addObject('photos', 'alice', 'trip/day 1.txt', 'hello from the trip');
    await openPhotos(false);
    await page.click('.row.item[data-name="trip/day 1.txt"] .act.link');
    await page.locator('.toast', {hasText: 'Public link copied'}).waitFor();
    const link = await page.evaluate(() => navigator.clipboard.readText());
    assert.equal(link, `${service.url}/view/photos.txt?id=trip%2Fday%201.txt`);
    // The link works without any login.
    const reply = await fetch(link);
    assert.equal(reply.status, 200);
    assert.equal(await reply.text(), 'hello from the trip');
    await page.click('#settings-btn');
    assert.match(await page.locator('#public-links').textContent(),
                 /Anyone who knows a file.s public link \(\/view\/…, copied from its row\) can open that file/);
    await look(page, 'settings-public-links');
  });
});

describe('uploads into folders', () => {
  test('a chosen folder keeps its relative paths, inside the folder shown', async () => {
    const dir = fs.mkdtempSync('/tmp/fm-upload-');
    fs.mkdirSync(`${dir}/album/raw`, {recursive: true});
    fs.writeFileSync(`${dir}/album/one.txt`, 'one');
    fs.writeFileSync(`${dir}/album/raw/two.txt`, 'two');
    service.addObject('photos', 'alice', 'trips/keep.txt', 'keep');
    try {
      await openPhotos(true);
      await page.click('.row.item[data-name="trips"] .name');
      await page.locator('.row.item[data-name="keep.txt"]').waitFor();
      await page.setInputFiles('#folder-input', `${dir}/album`);
      await page.waitForFunction(() => document.querySelector('.row.item[data-name="album"]'));
      assert.deepEqual(service.keys('photos'), ['trips/album/one.txt', 'trips/album/raw/two.txt', 'trips/keep.txt']);
      assert.equal(fs.readFileSync(service.objectFile('photos', 'alice', 'trips/album/raw/two.txt'), 'utf8'), 'two');
      assert.match(await page.locator('#view-title').textContent(), /trips/, 'the view stays in the folder');
    } finally {
      fs.rmSync(dir, {recursive: true, force: true});
    }
    // Other callers that send no folder still upload to the top; a folder that is no folder
    // is refused.
    const upload = async (prefix) => page.evaluate(async (p) => {
      const form = new FormData();
      form.append('bucket', 'photos');
      if (p !== null) form.append('prefix', p);
      form.append('file', new File(['x'], 'plain.txt'));
      const reply = await fetch('api/upload', {method: 'POST', body: form, headers: {'X-Requested-With': 'XMLHttpRequest'}});
      return (await reply.json()).message;
    }, prefix);
    assert.equal(await upload(null), 'Uploaded');
    for (const bad of ['../', 'a//', 'trips', '/etc/']) assert.equal(await upload(bad), 'Invalid folder', bad);
    assert.ok(service.keys('photos').includes('plain.txt'));
    assert.equal(service.keys('photos').length, 4);
  });

  test('a replace is asked first: refused, the old file stays; accepted, the new one lands', async () => {
    service.addObject('photos', 'alice', 'same.txt', 'old content');
    await openPhotos(false);
    const send = (text) => page.setInputFiles('#file-input', [
      {name: 'same.txt', mimeType: 'text/plain', buffer: Buffer.from(text)},
      {name: 'fresh.txt', mimeType: 'text/plain', buffer: Buffer.from('fresh')},
    ]);
    await send('new content');
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    assert.equal(await page.locator('#confirm-text').textContent(), 'A file named same.txt exists already. Replace it?');
    assert.equal(await page.locator('#confirm-no').textContent(), 'Skip them');
    await look(page, 'replace-question');
    await page.keyboard.press('Enter');  // the focus starts on the safe answer
    await page.locator('.row.item[data-name="fresh.txt"]').waitFor();
    assert.equal(fs.readFileSync(service.objectFile('photos', 'alice', 'same.txt'), 'utf8'), 'old content');
    assert.equal(await page.locator('.upload-item').count(), 1, 'only the new file was sent');

    await send('new content');
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    assert.match(await page.locator('#confirm-text').textContent(), /^2 files exist already: same.txt, fresh.txt\. Replace them\?$/);
    await page.click('#confirm-yes');
    await page.waitForFunction(() => [...document.querySelectorAll('.upload-item')].length === 2 &&
        [...document.querySelectorAll('.upload-item')].every((n) => n.dataset.state === 'done'));
    await page.waitForFunction(() => document.querySelector('.row.item[data-name="same.txt"] .col-size').textContent === '11 B');
    assert.equal(fs.readFileSync(service.objectFile('photos', 'alice', 'same.txt'), 'utf8'), 'new content');
  });

  test('three uploads at a time; each can be cancelled, waiting or on its way, and retried', async () => {
    await openPhotos(false);
    const cdp = await context.newCDPSession(page);
    await cdp.send('Network.enable');
    // Slow enough that none of the first three ends while the screenshots are taken on a busy
    // machine (three share 30 KiB/s: about a minute each); lifted once the cancels are checked.
    await cdp.send('Network.emulateNetworkConditions',
                   {offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: 30 * 1024});
    const files = [0, 1, 2, 3, 4].map((i) => ({name: `u${i}.bin`, mimeType: 'application/octet-stream',
                                                  buffer: Buffer.alloc(600 * 1024, 48 + i)}));
    await page.setInputFiles('#file-input', files);
    const states = () => page.locator('.upload-item').evaluateAll((n) => n.map((x) => x.dataset.state));
    await page.waitForFunction(() => document.querySelectorAll('.upload-item[data-state="sending"]').length === 3);
    assert.deepEqual(await states(), ['sending', 'sending', 'sending', 'waiting', 'waiting']);
    await look(page, 'uploads-running');
    // Keyboard: the waiting u4's Cancel, then the sending u0's Cancel.
    await page.focus('.upload-item[data-key="u4.bin"] .upload-act');
    await page.keyboard.press('Enter');
    await page.focus('.upload-item[data-key="u0.bin"] .upload-act');
    await page.keyboard.press('Enter');
    await page.locator('.upload-item[data-key="u0.bin"][data-state="failed"]').waitFor();
    assert.equal(await page.locator('.upload-item[data-key="u4.bin"] .upload-msg').textContent(), 'Upload cancelled');
    assert.equal(await page.locator('.upload-item[data-key="u0.bin"] .upload-msg').textContent(), 'Upload cancelled');
    // The freed place goes to u3 at once.
    await page.locator('.upload-item[data-key="u3.bin"][data-state="sending"]').waitFor();
    await cdp.send('Network.emulateNetworkConditions',
                   {offline: false, latency: 0, downloadThroughput: -1, uploadThroughput: -1});
    assert.equal(await page.locator('.upload-item[data-key="u0.bin"] .upload-act').textContent(), 'Retry');
    await page.click('.upload-item[data-key="u0.bin"] .upload-act');
    await page.waitForFunction(() => ['u0.bin', 'u1.bin', 'u2.bin', 'u3.bin'].every((k) =>
        document.querySelector(`.upload-item[data-key="${k}"]`).dataset.state === 'done'));
    await page.locator('.row.item[data-name="u0.bin"]').waitFor();
    assert.deepEqual(service.keys('photos'), ['u0.bin', 'u1.bin', 'u2.bin', 'u3.bin']);
    assert.equal(fs.statSync(service.objectFile('photos', 'alice', 'u0.bin')).size, 600 * 1024);
    assert.equal(await page.locator('#uploads-title').textContent(), '1 upload failed');
  });
});

// Places many objects at once: their files and one batch of rows.
function addObjects(entries) {
  const rows = [];
  for (const [key, content] of entries) {
    const file = service.objectFile('photos', 'alice', key);
    fs.mkdirSync(file.slice(0, file.lastIndexOf('/')), {recursive: true});
    fs.writeFileSync(file, content);
    rows.push(`(${['photos', key, Buffer.byteLength(content), 'text/plain', 'alice'].map(sqlQuote).join(', ')})`);
  }
  service.sql(`BEGIN; INSERT INTO objects (bucket, key, size, content_type, owner) VALUES ${rows.join(', ')}; COMMIT`);
}

// Where each key is: 'old' (row and file at the old key), 'new' (both at the new key), or a
// description of anything else (both, neither, a row without its file).
function placeOf(key, newKey) {
  const rows = new Set(service.keys('photos'));
  const at = (k) => ({row: rows.has(k), file: fs.existsSync(service.objectFile('photos', 'alice', k))});
  const before = at(key);
  const after = at(newKey);
  if (before.row && before.file && !after.row && !after.file) return 'old';
  if (after.row && after.file && !before.row && !before.file) return 'new';
  return JSON.stringify({key, before, after});
}

async function moveBy(keyboardTarget, newPath) {
  await page.focus(keyboardTarget);
  await page.keyboard.press('Enter');
  await page.locator('#move-dialog').waitFor({state: 'visible'});
  await page.fill('#move-path', newPath);
  await page.keyboard.press('Enter');
}

describe('rename and move', () => {
  test('a file is renamed and moved from the keyboard; rows, files and the S3 listing agree', async () => {
    // draft.txt.bak sorts after draft.txt and begins with its name: only draft.txt moves.
    addObjects([['notes/draft.txt', 'draft text'], ['notes/draft.txt.bak', 'bak'], ['other.txt', 'other']]);
    await openPhotos(true);
    await page.click('.row.item[data-name="notes"] .name');
    // The dialog opens with the name selected, ready to be typed over.
    await page.focus('.row.item[data-name="draft.txt"] .act.move');
    await page.keyboard.press('Enter');
    await page.locator('#move-dialog').waitFor({state: 'visible'});
    assert.equal(await page.evaluate(() => {
      const input = document.getElementById('move-path');
      return input.value.slice(input.selectionStart, input.selectionEnd);
    }), 'draft.txt');
    await page.keyboard.type('final.txt');
    await look(page, 'move-file');
    await page.keyboard.press('Enter');
    await page.locator('#move-dialog').waitFor({state: 'hidden'});
    await page.locator('.row.item[data-name="final.txt"]').waitFor();
    assert.equal(placeOf('notes/draft.txt', 'notes/final.txt'), 'new');
    // Into another folder, by F2 on the one ticked item.
    await page.locator('.row.item[data-name="final.txt"] .pick').check();
    await page.keyboard.press('F2');
    await page.locator('#move-dialog').waitFor({state: 'visible'});
    await page.fill('#move-path', 'kept/2026/final.txt');
    await page.keyboard.press('Enter');
    await page.locator('#move-dialog').waitFor({state: 'hidden'});
    await page.waitForFunction(() => !document.querySelector('.row.item[data-name="final.txt"]'));
    assert.equal(placeOf('notes/final.txt', 'kept/2026/final.txt'), 'new');
    assert.equal(fs.readFileSync(service.objectFile('photos', 'alice', 'kept/2026/final.txt'), 'utf8'), 'draft text');
    assert.deepEqual(s3Listing('photos'), [['kept/2026/final.txt', 10], ['notes/draft.txt.bak', 3], ['other.txt', 5]]);
    await page.click('#location');
    await page.locator('.row.item[data-name="kept"]').waitFor();
    assert.deepEqual(await shownRows(), ['kept', 'notes', 'other.txt']);
  });

  test('a replace that is refused leaves the old file; one that is accepted replaces it', async () => {
    addObjects([['a.txt', 'AAA'], ['b.txt', 'BBBB']]);
    await openPhotos(false);
    await moveBy('.row.item[data-name="a.txt"] .act.move', 'b.txt');
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    assert.equal(await page.locator('#confirm-text').textContent(), 'b.txt exists already. Replace it?');
    await look(page, 'move-replace-question');
    await page.click('#confirm-no');
    await page.locator('#move-error').waitFor({state: 'visible'});
    assert.match(await page.locator('#move-error').textContent(), /Nothing was moved, and the files at the new place are kept/);
    assert.equal(fs.readFileSync(service.objectFile('photos', 'alice', 'b.txt'), 'utf8'), 'BBBB');
    assert.equal(fs.readFileSync(service.objectFile('photos', 'alice', 'a.txt'), 'utf8'), 'AAA');
    assert.deepEqual(service.keys('photos'), ['a.txt', 'b.txt']);

    await page.click('#move-submit');
    await page.locator('#confirm-dialog').waitFor({state: 'visible'});
    await page.click('#confirm-yes');
    await page.locator('#move-dialog').waitFor({state: 'hidden'});
    await page.waitForFunction(() => !document.querySelector('.row.item[data-name="a.txt"]'));
    assert.deepEqual(service.keys('photos'), ['b.txt']);
    assert.equal(fs.readFileSync(service.objectFile('photos', 'alice', 'b.txt'), 'utf8'), 'AAA');
    assert.equal(service.sql("SELECT size FROM objects WHERE key = 'b.txt'").trim(), '3');
    assert.equal(fs.existsSync(service.objectFile('photos', 'alice', 'a.txt')), false);
  });

  test('a folder of 2,000 keys moves with progress; the S3 listing and the disk agree', async () => {
    const entries = [];
    for (let i = 0; i < 2000; i++) entries.push([`big/d${i % 7}/f${String(i).padStart(4, '0')}.txt`, `content ${i}`]);
    entries.push(['big/', '']);  // the folder's own marker, as an S3 client makes one
    addObjects(entries.filter(([k]) => !k.endsWith('/')));
    service.sql("INSERT INTO objects (bucket, key, size, content_type, owner) VALUES ('photos', 'big/', 0, 'application/octet-stream', 'alice')");
    await openPhotos(true);
    await page.locator('.row.item[data-name="big"]').waitFor();
    const progress = [];
    await page.exposeFunction('noteProgress', (text) => progress.push(text));
    await page.evaluate(() => {
      new MutationObserver(() => window.noteProgress(document.getElementById('move-progress-text').textContent))
          .observe(document.body, {subtree: true, childList: true, characterData: true});
    });
    await moveBy('.row.item[data-name="big"] .act.move', 'archive/2026/big/');
    await page.locator('#move-dialog').waitFor({state: 'hidden', timeout: 120000});
    await page.locator('.row.item[data-name="archive"]').waitFor();
    // Steps of 250 keys, each shown.
    assert.ok(progress.includes('Moved 250 of 2001'), progress.join(' | '));
    assert.ok(progress.includes('Moved 2001 of 2001'), progress.join(' | '));

    const listed = s3Listing('photos');
    assert.equal(listed.length, 2001);
    const expected = entries.map(([k, c]) => ['archive/2026/' + k, Buffer.byteLength(c)]).sort((a, b) => (a[0] < b[0] ? -1 : 1));
    assert.deepEqual(listed, expected);
    for (const [key, content] of entries) {
      if (key.endsWith('/')) continue;
      assert.equal(fs.readFileSync(service.objectFile('photos', 'alice', 'archive/2026/' + key), 'utf8'), content);
    }
    assert.ok(fs.statSync(service.objectFile('photos', 'alice', 'archive/2026/big')).isDirectory());
    assert.equal(fs.existsSync(service.objectFile('photos', 'alice', 'big')), false, 'nothing left behind');
  });

  test('a move that stops part-way lists what moved and leaves every key in one place', async () => {
    const entries = [];
    for (const dir of ['a', 'm', 'z']) for (let i = 0; i < 10; i++) entries.push([`mix/${dir}/k${i}.txt`, `${dir}${i}`]);
    addObjects(entries);
    // A stray file without a row where the folder m would go: no key conflicts with it, so
    // the move starts, and stops when it reaches the keys below m.
    fs.mkdirSync(service.objectFile('photos', 'alice', 'dest'), {recursive: true});
    fs.writeFileSync(service.objectFile('photos', 'alice', 'dest/m'), 'in the way');
    await openPhotos(true);
    await moveBy('.row.item[data-name="mix"] .act.move', 'dest/');
    await page.locator('#move-error').waitFor({state: 'visible'});
    const message = await page.locator('#move-error').textContent();
    assert.match(message, /^10 moved, then mix\/m\/k9\.txt could not move: A file is in the way of dest\/m\/k9\.txt\. It and the 19 other\(s\) left stay where they were\.$/);
    assert.match(await page.locator('#move-moved summary').textContent(), /^10 files were moved before the stop$/);
    await page.click('#move-moved summary');
    const listedMoved = await page.locator('#move-moved li').allTextContents();
    assert.deepEqual(listedMoved, entries.filter(([k]) => k.startsWith('mix/z/')).map(([k]) => k).reverse());
    await look(page, 'move-failed');
    for (const [key] of entries) {
      const where = placeOf(key, 'dest/' + key.slice('mix/'.length));
      assert.equal(where, key.startsWith('mix/z/') ? 'new' : 'old', key);
    }
    assert.equal(fs.readFileSync(service.objectFile('photos', 'alice', 'dest/m'), 'utf8'), 'in the way');
    // The page shows the bucket as it now is.
    await page.keyboard.press('Escape');
    await page.locator('.row.item[data-name="dest"]').waitFor();
  });
});
