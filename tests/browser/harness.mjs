// The browser test harness: the real binary on a free loopback port with its own temporary
// directories (as the integration tests run it), a stand-in for the hosting panel's
// notification endpoint, and Debian's Chromium driven by playwright-core.
import assert from 'node:assert/strict';
import {spawn, spawnSync} from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import {fileURLToPath} from 'node:url';

import {chromium} from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const REPO = path.resolve(here, '..', '..');
export const BINARY = process.env.VARNOKE_BINARY || path.join(REPO, 'build', 'varnoke-s3');
export const CHROMIUM = process.env.VARNOKE_CHROMIUM || '/usr/bin/chromium';
export const SCREENSHOTS = path.join(here, 'screenshots');
export const SESSION_KEY = 'browser-test-key-0123456789abcdef';  // 32 bytes at least
export const COOKIE = 'varnoke-s3-session';

// Arguments for Chromium on these machines: no sandbox (tests run as root), no GPU, and no
// traffic of the browser's own (updates, sync, QUIC probes) beyond the pages under test.
const CHROMIUM_ARGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Whether a listener can be opened on `port` now (0: any port); the port it got, or null.
function tryListen(port) {
  return new Promise((resolve) => {
    const server = net.createServer();
    server.once('error', () => resolve(null));
    server.listen(port, '127.0.0.1', () => {
      const got = server.address().port;
      server.close(() => resolve(got));
    });
  });
}

// A loopback port nothing listens on now. It is drawn below the kernel's ephemeral range
// (32768 and up by default), where no outgoing connection of a test running alongside can
// take it between this check and the service's bind: from VARNOKE_TEST_PORT_BASE (default
// 30000) up; the integration tests draw from the ports below (conftest.py).
export async function freePort() {
  let ephemeralLow = 32768;
  try {
    ephemeralLow = Number(fs.readFileSync('/proc/sys/net/ipv4/ip_local_port_range', 'utf8')
                              .split(/\s+/)[0]) || ephemeralLow;
  } catch {
    // not Linux, or no /proc: keep the usual bound
  }
  const base = Number(process.env.VARNOKE_TEST_PORT_BASE || 30000);
  const span = ephemeralLow - base;
  for (let i = 0; span >= 50 && i < 200; i++) {
    const port = await tryListen(base + crypto.randomInt(span));
    if (port !== null) return port;
  }
  return tryListen(0);
}

async function waitForPort(port, child, logPath, timeoutMs = 30000) {
  const deadline = Date.now() + timeoutMs;
  while (Date.now() < deadline) {
    if (child.exitCode !== null) {
      throw new Error(`service exited with ${child.exitCode}:\n${fs.readFileSync(logPath, 'utf8')}`);
    }
    const open = await new Promise((resolve) => {
      const socket = net.connect(port, '127.0.0.1');
      socket.once('connect', () => { socket.destroy(); resolve(true); });
      socket.once('error', () => resolve(false));
    });
    if (open) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  // A service that never listened is stopped, or its process would keep the test file from ending.
  child.kill('SIGKILL');
  throw new Error('service did not start listening:\n' + fs.readFileSync(logPath, 'utf8'));
}

// A stand-in for the hosting panel's notification endpoint: records each POSTed body.
async function startNotifyEndpoint() {
  const bodies = [];
  const server = http.createServer((req, res) => {
    let body = '';
    req.on('data', (chunk) => { body += chunk; });
    req.on('end', () => {
      bodies.push(body);
      res.writeHead(200, {'Content-Length': '0'});
      res.end();
    });
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    url: `http://127.0.0.1:${server.address().port}/api/internal/notify`,
    messages: () => bodies.map((b) => JSON.parse(b)),
    close: () => new Promise((resolve) => server.close(resolve)),
  };
}

// One running instance of the service with its own directories.
export async function startService({env = {}} = {}) {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'varnoke-browser-'));
  const configDir = path.join(root, 'config');
  const usersDir = path.join(root, 'users');
  const storage = path.join(root, 'storage');
  for (const dir of [configDir, usersDir, storage]) fs.mkdirSync(dir, {recursive: true});
  fs.writeFileSync(path.join(configDir, 'serverconfig.json'),
                   JSON.stringify({s3_storage_path: path.join(storage, '{username}')}));
  const notify = await startNotifyEndpoint();
  const port = await freePort();
  const logPath = path.join(root, 'service.log');
  const log = fs.openSync(logPath, 'a');
  const child = spawn(BINARY, [], {
    env: {
      ...process.env,
      VARNOKE_CONFIG_DIR: configDir,
      VARNOKE_USERS_DIR: usersDir,
      VARNOKE_LISTEN: `127.0.0.1:${port}`,
      VARNOKE_NOTIFY_URL: notify.url,
      VARNOKE_SESSION_KEY: SESSION_KEY,
      // The browser runs under this process's account and plays the hosting panel's proxy.
      VARNOKE_TRUSTED_PROXY_UIDS: String(process.getuid()),
      TZ: 'UTC',
      ...env,
    },
    stdio: ['ignore', log, log],
  });
  fs.closeSync(log);
  await waitForPort(port, child, logPath);

  const dbPath = path.join(configDir, 'varnoke-s3.db');
  return {
    url: `http://127.0.0.1:${port}`,
    port,
    configDir,
    notify,
    logs: () => fs.readFileSync(logPath, 'utf8'),
    // Runs SQL on the service's database with the sqlite3 shell (the tests' own statements;
    // values go in through sqlQuote).
    sql(statements) {
      const result = spawnSync('sqlite3', ['-cmd', '.timeout 5000', dbPath],
                               {input: statements + ';\n', encoding: 'utf8'});
      if (result.status !== 0 || result.stderr) throw new Error(`sqlite3: ${result.stderr}`);
      return result.stdout;
    },
    addBucket(name, owner, accessKey, secretKey) {
      const values = [name, owner, accessKey, secretKey].map(sqlQuote).join(', ');
      this.sql(`INSERT INTO buckets (name, owner, access_key, secret_key) VALUES (${values})`);
    },
    // Places an object as the service would hold it: the file under the owner's storage root
    // and its row.
    addObject(bucket, owner, key, content = '') {
      const file = path.join(storage, owner, bucket, ...key.split('/'));
      fs.mkdirSync(path.dirname(file), {recursive: true});
      fs.writeFileSync(file, content);
      const values = [bucket, key, Buffer.byteLength(content), 'application/octet-stream', owner]
                         .map(sqlQuote).join(', ');
      this.sql(`INSERT OR REPLACE INTO objects (bucket, key, size, content_type, owner) VALUES (${values})`);
    },
    // The keys of a bucket's rows, sorted.
    keys(bucket) {
      const out = this.sql(`SELECT key FROM objects WHERE bucket = ${sqlQuote(bucket)} ORDER BY key`);
      return out.split('\n').filter((line) => line !== '');
    },
    objectFile(bucket, owner, key) {
      return path.join(storage, owner, bucket, ...key.split('/'));
    },
    writeTokens(tokens) {
      fs.writeFileSync(path.join(configDir, 'sso_tokens.json'), JSON.stringify(tokens));
    },
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((resolve) => child.once('exit', resolve));
        child.kill('SIGTERM');
        await exited;
      }
      await notify.close();
      fs.rmSync(root, {recursive: true, force: true});
    },
  };
}

// A text as an SQL string literal.
export function sqlQuote(text) {
  return `'${String(text).replace(/'/g, "''")}'`;
}

// Chromium, headless; Playwright gives every launch a fresh user-data directory.
export function launchBrowser() {
  return chromium.launch({executablePath: CHROMIUM, headless: true, args: CHROMIUM_ARGS});
}

// A session cookie value signed with SESSION_KEY (the cookie format written out here on its
// own, so a page test does not depend on the service to make one).
export function sessionCookie(values, time = Math.floor(Date.now() / 1000)) {
  const b64 = (buf) => Buffer.from(buf).toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
  const encoded = b64(JSON.stringify(values));
  const mac = crypto.createHmac('sha256', SESSION_KEY).update(`${COOKIE}|${time}|${encoded}`).digest();
  return b64(Buffer.concat([Buffer.from(`${time}|${encoded}|`), mac]));
}

export async function screenshot(page, name) {
  fs.mkdirSync(SCREENSHOTS, {recursive: true});
  await page.screenshot({path: path.join(SCREENSHOTS, name), fullPage: true});
}

// The looks every page state is checked in: a phone's and a desktop's width, light and dark.
const LOOKS = [
  {width: 390, height: 844, scheme: 'light'},
  {width: 390, height: 844, scheme: 'dark'},
  {width: 1440, height: 900, scheme: 'light'},
  {width: 1440, height: 900, scheme: 'dark'},
];
const AXE = fs.readFileSync(path.join(here, 'node_modules', 'axe-core', 'axe.min.js'), 'utf8');

async function axeViolations(page) {
  if (!(await page.evaluate(() => typeof window.axe === 'object'))) await page.addScriptTag({content: AXE});
  const result = await page.evaluate(() => window.axe.run(document, {resultTypes: ['violations']}));
  return result.violations.map((v) => `${v.id}: ${v.help} (${v.nodes.map((n) => n.target.join(' ')).slice(0, 3).join(', ')})`);
}

// Photographs the page in every look into screenshots/look-<name>-<width>-<scheme>.png and
// checks each with axe-core, which must find no violation; `prepare(width)` brings the page
// into the state again after each change of size (some states depend on the width).
export async function look(page, name, prepare) {
  const problems = [];
  for (const {width, height, scheme} of LOOKS) {
    await page.setViewportSize({width, height});
    await page.emulateMedia({colorScheme: scheme, reducedMotion: 'reduce'});
    if (prepare) await prepare(width);
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    fs.mkdirSync(SCREENSHOTS, {recursive: true});
    await page.screenshot({path: path.join(SCREENSHOTS, `look-${name}-${width}-${scheme}.png`)});
    for (const v of await axeViolations(page)) problems.push(`${name} ${width} ${scheme}: ${v}`);
  }
  assert.deepEqual(problems, [], 'axe-core finds no violation');
}
