// Figures for the storage page with a big bucket, in Debian's Chromium against the real binary
// on loopback: the time to the first screen of objects in list, grid and explorer view (and to
// the whole list, which replaces the first page the first screen is drawn from), the
// 95th-percentile frame time while scrolling, and the time from a keystroke in the search box
// to the next painted frame. The bucket (100,000 objects by default) is laid out as the
// service holds it: a file per object under the owner's storage root and one row each, written
// in one transaction. Prints a table; asserts nothing (not part of the test suite).
//
//     node bench/pages_bench.mjs [--objects 100000]
//     (VARNOKE_BINARY: the service binary, default build/varnoke-s3; needs the npm modules of
//      tests/browser, which `make build` installs)
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import {COOKIE, launchBrowser, sessionCookie, startService} from '../tests/browser/harness.mjs';

const args = process.argv.slice(2);
const countArg = args.indexOf('--objects');
const COUNT = countArg >= 0 ? Number(args[countArg + 1]) : 100000;
const BUCKET = 'big';
const USER = 'alice';

function percentile(values, p) {
  const sorted = values.slice().sort((a, b) => a - b);
  return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))];
}

// 100 folders of 10 sub-folders of files: "d037/s4/photo-037412.jpg" and the like.
function keyOf(i) {
  const top = String(Math.floor(i / 1000) % 100).padStart(3, '0');
  const sub = Math.floor(i / 100) % 10;
  const ext = i % 5 === 0 ? 'jpg' : i % 5 === 1 ? 'pdf' : 'txt';
  return `d${top}/s${sub}/file-${String(i).padStart(6, '0')}.${ext}`;
}

function fillBucket(service) {
  const started = Date.now();
  const root = path.join(path.dirname(service.configDir), 'storage', USER, BUCKET);
  const sql = [`INSERT INTO buckets (name, owner, access_key, secret_key) VALUES ('${BUCKET}', '${USER}', 's3bench', 'secret')`,
               'BEGIN'];
  for (let i = 0; i < COUNT; i++) {
    const key = keyOf(i);
    const file = path.join(root, key);
    if (i % 100 === 0) fs.mkdirSync(path.dirname(file), {recursive: true});
    fs.writeFileSync(file, 'x');
    sql.push(`INSERT INTO objects (bucket, key, size, content_type, owner) VALUES ('${BUCKET}', '${key}', ${1 + (i % 7919) * 131}, 'application/octet-stream', '${USER}')`);
  }
  sql.push('COMMIT');
  const dbPath = path.join(service.configDir, 'varnoke-s3.db');
  const done = spawnSync('sqlite3', ['-cmd', '.timeout 5000', dbPath], {input: sql.join(';\n') + ';\n', encoding: 'utf8'});
  if (done.status !== 0) throw new Error(done.stderr);
  return (Date.now() - started) / 1000;
}

// Records, inside the page, when the first object row or card is in the document and painted,
// and when the usage line counts the whole list (the first screen may come from a first page).
function watchFirstScreen() {
  window.__firstScreen = null;
  window.__whole = null;
  const wholeObserver = new MutationObserver(() => {
    const sub = document.getElementById('usage-sub');
    if (window.__whole === null && sub && /^\d+ objects$/.test(sub.textContent)) {
      window.__whole = -1;
      requestAnimationFrame(() => requestAnimationFrame(() => { window.__whole = performance.now(); }));
      wholeObserver.disconnect();
    }
  });
  document.addEventListener('DOMContentLoaded', () => wholeObserver.observe(document.body, {childList: true, subtree: true, characterData: true}));
  const seen = () => document.querySelector('#object-list .row.item, #object-grid .card');
  const observer = new MutationObserver(() => {
    if (window.__firstScreen !== null || !seen()) return;
    window.__firstScreen = -1;
    requestAnimationFrame(() => requestAnimationFrame(() => { window.__firstScreen = performance.now(); }));
    observer.disconnect();
  });
  document.addEventListener('DOMContentLoaded', () => observer.observe(document.body, {childList: true, subtree: true}));
}

async function firstScreen(context, url, view, explorer) {
  const page = await context.newPage();
  await page.addInitScript(([v, e]) => {
    localStorage.setItem('s3ViewMode', v);
    localStorage.setItem('s3ExplorerMode', e ? 'true' : 'false');
  }, [view, explorer]);
  await page.addInitScript(watchFirstScreen);
  await page.goto(url);
  await page.waitForFunction(() => window.__firstScreen > 0 && window.__whole > 0, null, {timeout: 120000});
  const ms = await page.evaluate(() => window.__firstScreen);
  const wholeMs = await page.evaluate(() => window.__whole);
  const apiMs = await page.evaluate(() => {
    const entry = performance.getEntriesByType('resource').find((e) => /\/api\/objects\?bucket=[^&]*$/.test(e.name));
    return entry ? entry.responseEnd : 0;
  });
  return {page, ms, apiMs, wholeMs};
}

// Scrolls the object area by `step` pixels a frame for `frames` frames; the frame times.
async function scrollFrames(page, step, frames) {
  return page.evaluate(([stepPx, count]) => new Promise((resolve) => {
    const area = document.getElementById('content');
    const times = [];
    let last = performance.now();
    let n = 0;
    function frame(now) {
      times.push(now - last);
      last = now;
      area.scrollTop += stepPx;
      if (++n < count) requestAnimationFrame(frame);
      else resolve(times.slice(2));
    }
    requestAnimationFrame(frame);
  }), [step, frames]);
}

// Types `terms` one after another; for each, the time from the input event to the next frame.
async function searchLatencies(page, terms) {
  return page.evaluate((list) => new Promise((resolve) => {
    const box = document.getElementById('search');
    const out = [];
    let i = 0;
    function next() {
      if (i === list.length) return resolve(out);
      const started = performance.now();
      box.value = list[i++];
      box.dispatchEvent(new Event('input', {bubbles: true}));
      requestAnimationFrame(() => {
        out.push(performance.now() - started);
        setTimeout(next, 50);
      });
    }
    next();
  }), terms);
}

const service = await startService();
const browser = await launchBrowser();
console.error(`load average at start: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')} on ${os.cpus().length} cores`);
try {
  const seconds = fillBucket(service);
  console.log(`bucket of ${COUNT} objects written in ${seconds.toFixed(1)} s`);
  const context = await browser.newContext({viewport: {width: 1440, height: 900}});
  await context.addCookies([{name: COOKIE, value: sessionCookie({authenticated: true, user: USER}), url: service.url}]);
  const url = `${service.url}/${BUCKET}`;

  const started = Date.now();
  const reply = await fetch(`${service.url}/api/objects?bucket=${BUCKET}`, {headers: {'X-Varnoke-User': USER}});
  const body = await reply.text();
  const apiMs = Date.now() - started;

  const rows = [];
  for (const [name, view, explorer] of [['list', 'list', false], ['grid', 'grid', false], ['explorer', 'list', true]]) {
    // The first load warms the service's page cache and the browser; the second is measured.
    const t0 = Date.now();
    const warm = await firstScreen(context, url, view, explorer);
    await warm.page.close();
    const {page, ms, apiMs: replyAt, wholeMs} = await firstScreen(context, url, view, explorer);
    const nodes = await page.evaluate(() => document.getElementsByTagName('*').length);
    // The main thread's own work while scrolling (script, style, layout, paint set-up), from
    // Chromium's counters: how much of each frame the page itself takes, apart from waiting
    // for a processor on a busy machine.
    const cdp = await context.newCDPSession(page);
    await cdp.send('Performance.enable');
    const busy = async () => Object.fromEntries((await cdp.send('Performance.getMetrics')).metrics
        .map((m) => [m.name, m.value]));
    const before = await busy();
    const frames = explorer ? [] : await scrollFrames(page, view === 'grid' ? 180 : 240, 240);
    const afterScroll = await busy();
    const workPerFrame = frames.length
        ? (afterScroll.ScriptDuration + afterScroll.LayoutDuration + afterScroll.RecalcStyleDuration -
           before.ScriptDuration - before.LayoutDuration - before.RecalcStyleDuration) * 1000 / (frames.length + 2)
        : 0;
    const terms = ['f', 'fi', 'fil', 'file-0', 'file-01', 'file-012', 'file-0123', 'x', ''];
    const search = explorer ? [] : await searchLatencies(page, terms);
    rows.push({name, ms, replyAt, wholeMs, nodes, frames, workPerFrame, search});
    console.error(`  ${name}: measured in ${((Date.now() - t0) / 1000).toFixed(0)} s`);
    await page.close();
  }

  console.log(`objects API: ${(body.length / 1e6).toFixed(1)} MB in ${apiMs} ms`);
  console.log('view      first screen  whole list shown  (its reply in)  DOM nodes  scroll frame p95  scroll frame max  script+style+layout per frame  search p95  search max');
  for (const r of rows) {
    const f95 = r.frames.length ? percentile(r.frames, 0.95).toFixed(1) + ' ms' : '-';
    const fmax = r.frames.length ? Math.max(...r.frames).toFixed(1) + ' ms' : '-';
    const s95 = r.search.length ? percentile(r.search, 0.95).toFixed(1) + ' ms' : '-';
    const smax = r.search.length ? Math.max(...r.search).toFixed(1) + ' ms' : '-';
    console.log(`${r.name.padEnd(9)} ${(r.ms.toFixed(0) + ' ms').padStart(12)}  ${(r.wholeMs.toFixed(0) + ' ms').padStart(16)}  ${(r.replyAt.toFixed(0) + ' ms').padStart(14)}  ${String(r.nodes).padStart(9)}  ${f95.padStart(16)}  ${fmax.padStart(16)}  ${(r.frames.length ? r.workPerFrame.toFixed(1) + ' ms' : '-').padStart(29)}  ${s95.padStart(10)}  ${smax.padStart(10)}`);
  }
  console.error(`load average at the end: ${os.loadavg().map((l) => l.toFixed(1)).join(' ')}`);
} finally {
  await browser.close();
  await service.stop();
}

