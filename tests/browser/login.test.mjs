// The login page, single sign-on and logout in a real browser.
import assert from 'node:assert/strict';
import {after, before, beforeEach, afterEach, describe, test} from 'node:test';

import {COOKIE, launchBrowser, screenshot, sessionCookie, startService} from './harness.mjs';

let browser;
let service;
let context;
let page;
let dialogs;

// One browser page for the file, made clean before every test (a new page costs Chromium
// about a second); one service per test.
before(async () => {
  browser = await launchBrowser();
  context = await browser.newContext({viewport: {width: 1280, height: 800}});
  page = await context.newPage();
  // No page may ever open a dialog: an alert() would be injected script running.
  page.on('dialog', async (dialog) => {
    dialogs.push(dialog.message());
    await dialog.dismiss();
  });
});
after(async () => { await browser?.close(); });

beforeEach(async () => {
  dialogs = [];
  await context.clearCookies();
  await context.setExtraHTTPHeaders({});
  await page.unrouteAll();
  service = await startService();
  service.addBucket('photos', 'alice', 's3aaaa', 'secretA');
});

afterEach(async () => {
  assert.deepEqual(dialogs, [], 'no dialog opened');
  await service?.stop();
});

async function bannerText() {
  const banner = page.locator('#error-banner');
  await banner.waitFor({state: 'visible'});
  return (await banner.textContent()).trim();
}

async function expectIdle() {
  assert.equal(await page.locator('#spinner').isHidden(), true, 'spinner hidden again');
  assert.equal(await page.locator('#submit').isEnabled(), true, 'button enabled again');
}

describe('login page', () => {
  test('looks finished, focuses the access key and toggles the secret', async () => {
    await page.goto(service.url + '/login');
    assert.equal(await page.title(), 'Login - Varnoke S3');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'access_key');
    assert.equal(await page.locator('h1').textContent(), 'Varnoke S3');
    assert.equal(await page.locator('#error-banner').isHidden(), true);
    assert.equal(await page.locator('#access_key').getAttribute('placeholder'), 's3xxxxxxxxxxxx');
    assert.equal(await page.locator('#secret_key').getAttribute('autocomplete'), 'current-password');
    assert.match(await page.locator('.footer').textContent(),
                 /Varnoke S3 Storage\s*·\s*Secure Object Storage/);

    // Nothing is loaded from another origin.
    const foreign = [];
    const watch = (r) => { if (!r.url().startsWith(service.url)) foreign.push(r.url()); };
    page.on('request', watch);
    await page.reload();
    page.off('request', watch);
    assert.deepEqual(foreign, []);
    await screenshot(page, 'login.png');

    const secret = page.locator('#secret_key');
    await secret.fill('hidden?');
    assert.equal(await secret.getAttribute('type'), 'password');
    await page.click('#toggle-secret');
    assert.equal(await secret.getAttribute('type'), 'text');
    assert.equal(await page.locator('#toggle-secret').getAttribute('aria-label'), 'Hide secret key');
    await page.click('#toggle-secret');
    assert.equal(await secret.getAttribute('type'), 'password');
  });

  test('wrong keys show the server message in the banner', async () => {
    await page.goto(service.url + '/login');
    await page.fill('#access_key', 's3aaaa');
    await page.fill('#secret_key', 'wrong');
    await page.click('#submit');
    assert.equal(await bannerText(), 'Invalid credentials. Check your Access Key and Secret Key.');
    await expectIdle();
    assert.equal(new URL(page.url()).pathname, '/login');
    await screenshot(page, 'login-error.png');

    // Blanks alone are empty fields once trimmed.
    await page.fill('#access_key', '   ');
    await page.fill('#secret_key', '  ');
    await page.click('#submit');
    await page.waitForFunction(
        () => document.getElementById('error-text').textContent.includes('required'));
    assert.equal(await bannerText(), 'Access Key and Secret Key are required');
  });

  test('trimmed keys log in and land on the storage page', async () => {
    await page.goto(service.url + '/login');
    const sent = page.waitForRequest((r) => r.method() === 'POST');
    await page.fill('#access_key', '  s3aaaa ');
    await page.fill('#secret_key', 'secretA \t');
    await page.click('#submit');
    const request = await sent;
    assert.equal(request.postData(), 'access_key=s3aaaa&secret_key=secretA');
    assert.equal(request.headers()['content-type'], 'application/x-www-form-urlencoded');
    await page.waitForURL(service.url + '/');
    assert.equal(await page.locator('#user-name').textContent(), 'alice');
    assert.equal(await page.locator('#location').textContent(), 'photos');
    const cookies = await context.cookies();
    const session = cookies.find((c) => c.name === COOKIE);
    assert.ok(session, 'session cookie set');
    assert.equal(session.httpOnly, true);
    assert.equal(session.sameSite, 'Lax');
    assert.equal(await page.evaluate(() => document.cookie), '', 'no script reads the session');
  });

  test('an error envelope without message shows "Invalid credentials"', async () => {
    await page.route('**/login', (route) => {
      if (route.request().method() !== 'POST') return route.continue();
      return route.fulfill({contentType: 'application/json',
                            body: '{"data":null,"message":"","status":"error"}\n'});
    });
    await page.goto(service.url + '/login');
    await page.fill('#access_key', 's3aaaa');
    await page.fill('#secret_key', 'secretA');
    await page.click('#submit');
    assert.equal(await bannerText(), 'Invalid credentials');
    await expectIdle();
  });

  test('a reply that is not JSON is a connection error', async () => {
    await page.route('**/login', (route) => {
      if (route.request().method() !== 'POST') return route.continue();
      return route.fulfill({status: 502, contentType: 'text/html', body: '<h1>Bad Gateway</h1>'});
    });
    await page.goto(service.url + '/login');
    await page.fill('#access_key', 's3aaaa');
    await page.fill('#secret_key', 'secretA');
    await page.click('#submit');
    assert.equal(await bannerText(), 'Connection error. Please try again.');
  });

  test('a service that has gone away is a connection error', async () => {
    await page.goto(service.url + '/login');
    await page.fill('#access_key', 's3aaaa');
    await page.fill('#secret_key', 'secretA');
    await service.stop();
    service = null;
    await page.click('#submit');
    assert.equal(await bannerText(), 'Connection error. Please try again.');
    await expectIdle();
  });
});

describe('single sign-on and logout', () => {
  test('single sign-on with a bucket lands on that bucket, logout ends it', async () => {
    service.writeTokens({t1: 'alice'});
    await page.goto(service.url + '/sso-login?token=t1&bucket=photos');
    assert.equal(new URL(page.url()).pathname, '/photos');
    assert.equal(await page.title(), 'Varnoke S3 Storage - Varnoke');
    assert.equal(await page.locator('#location').textContent(), 'photos');
    assert.equal(await page.locator('#user-name').textContent(), 'alice');
    await screenshot(page, 'sso-landing.png');

    await page.click('text=Logout');
    await page.waitForURL(service.url + '/login');
    assert.equal((await context.cookies()).find((c) => c.name === COOKIE), undefined);
    await page.goto(service.url + '/');
    assert.equal(new URL(page.url()).pathname, '/login', 'logged out');
    // The used token is gone.
    const again = await page.goto(service.url + '/sso-login?token=t1');
    assert.equal(again.status(), 401);
  });

  test('hostile names stay text in the pages', async () => {
    const user = '</script><script>alert(1)</script>';
    const buckets = ["';alert(1);//", '"><img src=x onerror=alert(1)>'];
    for (const [i, bucket] of buckets.entries()) {
      // A login tied to a bucket lasts while the bucket has the key pair it was made with.
      const accessKey = 's3' + String(i).repeat(20);
      service.addBucket(bucket, 'alice', accessKey, 'f'.repeat(32));
      await context.addCookies([{
        name: COOKIE,
        value: sessionCookie({authenticated: true, user: 'alice', bucket, access_key: accessKey}),
        url: service.url,
      }]);
      await page.goto(service.url + '/');
      assert.equal(await page.locator('#location').textContent(), bucket);
      assert.equal(await page.locator('img').count(), 0);
    }
    await context.clearCookies();
    await context.setExtraHTTPHeaders({'X-Varnoke-User': user});
    await page.goto(service.url + '/');
    assert.equal(await page.locator('#user-name').textContent(), user);
    assert.equal(await page.locator('.avatar').textContent(), '<');
    // The shared script and the page's own, nothing injected.
    assert.equal(await page.locator('script').count(), 2, 'no script element was injected');
    await page.goto(service.url + '/s3-remote');
    assert.equal(await page.locator('#user-name').textContent(), user);
    assert.equal(await page.locator('script').count(), 2, 'only the page\'s own scripts');
  });
});
