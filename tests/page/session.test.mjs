// Start-up, the bridge's calling functions, sign-in, sign-out and the end of a session.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, until, text, toasts, screenOn, signedIn, signedOut, library, HOLD, roundTrip } from './harness.mjs';

const env = suite(test);
const P = (slug, extra = {}) => ({ slug, title: slug.toUpperCase(), state: 'owned', installable: true, version: '1.0.0', price_gbp: 10, ...extra });

test.describe('bridge', () => {
  test('callNative numbers calls from 1 and matches completions by id, not order', async () => {
    const { page, fake } = await env.open({ handlers: { restore: () => HOLD, appInfo: () => HOLD, one: () => HOLD, two: () => HOLD } });
    const calls = fake.calls.map((c) => [c.name, c.id]);
    assert.deepEqual(calls, [['appInfo', 1], ['restore', 2]]);
    const results = page.evaluate(() => Promise.all([callNative('one', 'a', 2), callNative('two')]));
    await until(() => fake.named('two').length === 1);
    const [one, two] = [fake.named('one')[0], fake.named('two')[0]];
    assert.deepEqual(one.params, ['a', 2]);
    assert.deepEqual(two.params, []);
    await two.complete({ who: 'two' });
    await fake.complete({ id: 999 }, 'stray');   // unknown ids are ignored
    await one.complete({ who: 'one' });
    assert.deepEqual(await results, [{ who: 'one' }, { who: 'two' }]);
  });

  test('api normalises replies and passes a body only when given', async () => {
    const replies = { w: null, x: { status: 0, body: null }, y: { status: 200, body: { ok: true }, cached: 1 } };
    const { page, fake } = await env.open({ handlers: { api: ([fn]) => replies[fn] } });
    const got = await page.evaluate(async () => [await api('w'), await api('x'), await api('y', { product: 'p' })]);
    assert.deepEqual(got, [{ status: 0, body: {}, cached: false }, { status: 0, body: {}, cached: false },
      { status: 200, body: { ok: true }, cached: true }]);
    assert.deepEqual(fake.apiCalls('x')[0].params, ['x']);
    assert.deepEqual(fake.apiCalls('y')[0].params, ['y', { product: 'p' }]);
  });

  test('without a backend every call resolves to no_backend and sign-in says so', async () => {
    const { page } = await env.open({ backend: false });
    assert.deepEqual(await page.evaluate(() => callNative('restore')),
      { ok: false, status: 0, code: 'no_backend', message: 'Open this inside the Pelko Hub app.' });
    assert.deepEqual(await page.evaluate(() => api('hub-library')), { status: 0, body: {}, cached: false });
    await until(async () => (await screenOn(page)) === 'signin');
    await page.fill('#email', 'a@b.c');
    await page.fill('#password', 'pw');
    await page.click('#signinBtn');
    await until(async () => (await text(page, '#err')) === 'Open this inside the Pelko Hub app.');
  });
});

test.describe('start-up', () => {
  test('the loading screen stays until restore answers', async () => {
    const { page, fake } = await env.open({ handlers: { restore: () => HOLD } });
    assert.equal(await screenOn(page), 'loading');
    assert.equal(await page.getAttribute('#loading [role=status]', 'aria-label'), 'Checking your account');
    await fake.heldCalls('restore')[0].complete(signedOut);
    await until(async () => (await screenOn(page)) === 'signin');
    await until(() => page.evaluate(() => document.activeElement.id === 'email'));
  });

  test('a stored session that the service refused shows its message', async () => {
    const { page } = await env.open({ state: { ok: false, code: 'signed_out', message: 'Your session expired.', signedIn: false, email: 'a@b.c' } });
    await until(async () => (await text(page, '#err')) === 'Your session expired.');
    // other failures at start show no message
    const other = await env.open({ state: { ok: false, code: 'offline', message: 'nope', signedIn: false, email: '' } });
    await until(async () => (await screenOn(other.page)) === 'signin');
    assert.equal(await text(other.page, '#err'), '');
  });

  test('with a session: app, home, versions, library then installed list then pending page', async () => {
    const { page, fake } = await env.open({ state: signedIn('zoe@example.com'), library: library([P('a')], { account: {} }) });
    await until(() => fake.named('pendingPage').length === 1);
    const order = fake.calls.map((c) => c.name).filter((n) => ['api', 'installedPlugins', 'pendingPage'].includes(n));
    assert.deepEqual(order, ['api', 'installedPlugins', 'pendingPage']);
    assert.equal(await text(page, '#netText'), 'Connected');
    assert.equal(await text(page, '#meAvatar'), 'Z');
    assert.equal(await page.getAttribute('#meBtn', 'title'), 'zoe@example.com');
    assert.equal(await text(page, '#appVer'), 'v1.2.0');
    assert.equal(await text(page, '#aboutVer'), '1.2.0');
    assert.ok(await page.$eval('#v-home', (e) => e.classList.contains('on')));
    assert.ok(await page.$eval('.side [data-go=home]', (e) => e.classList.contains('on')));
    assert.deepEqual(fake.named('setUpdateCount').map((c) => c.params), [[0]]);
  });

  test('appInfo names the site: every mention of it follows, a missing or empty one keeps the default', async () => {
    for (const [info, host] of [[{ version: '2.0.0', siteHost: 'staging.pelko.test' }, 'staging.pelko.test'],
      [{ version: '2.0.0', siteHost: '' }, 'pelkoaudio.com'], [{ version: '2.0.0' }, 'pelkoaudio.com']]) {
      const { page } = await env.open({ handlers: { appInfo: () => info } });
      await until(async () => (await screenOn(page)) === 'signin' && (await text(page, '.siteHost')) !== '');
      assert.deepEqual(await page.$$eval('.siteHost', (e) => [...new Set(e.map((x) => x.textContent))]), [host], JSON.stringify(info));
      assert.equal(await text(page, '#signin .sub'), `Use your ${host} account.`);
    }
  });

  test('a failing version query leaves the version texts empty', async () => {
    const { page } = await env.open({ state: signedIn(), handlers: { appInfo: () => ({ ok: false, code: 'x' }) } });
    assert.equal(await text(page, '#appVer'), '');
    assert.equal(await text(page, '#aboutVer'), '');
  });

  test('offline with a cached library: app at once, "Offline", cached cards, no toast', async () => {
    const cached = library([P('cachedone', { title: 'Cached One' })], { account: { email: 'c@x.y' } });
    const { page } = await env.open({
      state: signedIn('ada@example.com', 'offline'),
      handlers: { api: () => ({ status: 0, body: cached, cached: true }) },
    });
    await until(async () => (await text(page, '#homeMine')).includes('Cached One'));
    assert.equal(await text(page, '#netText'), 'Offline');
    assert.equal(await page.$eval('#netDot', (e) => getComputedStyle(e).backgroundColor), 'rgb(224, 165, 72)');
    assert.equal(await text(page, '#meAvatar'), 'C');
    await page.waitForTimeout(200);
    assert.deepEqual(await toasts(page), []);
  });

  test('library load failures: offline toast once while quiet, service errors keep "Connected"', async () => {
    let reply = { status: 0, body: null };
    const { page, fake } = await env.open({ state: signedIn(), handlers: { api: () => reply } });
    await until(async () => (await toasts(page)).length === 1);
    assert.deepEqual(await toasts(page), [{ text: "You're offline. Try again when you're connected.", kind: 'bad' }]);
    assert.equal(await text(page, '#netText'), 'Offline');
    await fake.emit('hubFocus');                  // quiet reload, still offline: no second toast
    await until(() => fake.apiCalls('hub-library').length === 2);
    await page.waitForTimeout(150);
    assert.equal((await toasts(page)).length, 1);
    reply = { status: 500, body: { ok: false } };
    await page.evaluate(() => loadLibrary(false));
    assert.equal(await text(page, '#netText'), 'Connected');
    assert.equal((await toasts(page)).at(-1).text, "Couldn't load your plugins. Try again.");
  });
});

test.describe('sign-in', () => {
  test('empty fields ask for both without a request', async () => {
    const { page, fake } = await env.open();
    await until(async () => (await screenOn(page)) === 'signin');
    for (const [email, pw] of [['', 'pw'], ['   ', 'pw'], ['a@b.c', '']]) {
      await page.fill('#email', email);
      await page.fill('#password', pw);
      await page.click('#signinBtn');
      assert.equal(await text(page, '#err'), 'Enter your email and password.');
    }
    assert.equal(fake.named('signIn').length, 0);
  });

  test('busy guard, trimmed e-mail, exact password, then the app', async () => {
    const { page, fake } = await env.open({ handlers: { signIn: () => HOLD }, library: library([P('a')]) });
    await until(async () => (await screenOn(page)) === 'signin');
    await page.fill('#email', '  ada@example.com  ');
    await page.fill('#password', ' pa ss ');
    await page.press('#password', 'Enter');
    await until(() => fake.named('signIn').length === 1);
    assert.equal(await text(page, '#signinBtn'), 'Signing in…');
    assert.ok(await page.$eval('#signinBtn', (b) => b.disabled));
    // The disabled button already stops a second Enter; submitting the form itself
    // reaches signIn() and only the busy flag keeps the second request out.
    await page.$eval('#signinForm', (f) => f.requestSubmit());
    await page.evaluate(() => signIn());
    await roundTrip(page);
    assert.equal(fake.named('signIn').length, 1);
    assert.deepEqual(fake.named('signIn')[0].params, ['ada@example.com', ' pa ss ']);
    await fake.heldCalls('signIn')[0].complete(signedIn());
    await until(async () => (await screenOn(page)) === 'app');
    assert.equal(await page.inputValue('#password'), '');
  });

  test('a refused sign-in shows the message and selects the password', async () => {
    const replies = [{ ok: false, code: 'bad', message: 'Wrong email or password.', signedIn: false, email: '' },
      { ok: false, code: 'bad', message: '', signedIn: false, email: '' }];
    const { page } = await env.open({ handlers: { signIn: () => replies.shift() } });
    await until(async () => (await screenOn(page)) === 'signin');
    await page.fill('#email', 'a@b.c');
    await page.fill('#password', 'secret');
    await page.click('#signinBtn');
    await until(async () => (await text(page, '#err')) === 'Wrong email or password.');
    assert.equal(await text(page, '#signinBtn'), 'Sign in');
    assert.equal(await page.inputValue('#password'), 'secret');
    assert.deepEqual(await page.$eval('#password', (e) => [document.activeElement === e, e.selectionStart, e.selectionEnd]), [true, 0, 6]);
    await page.click('#signinBtn');
    await until(async () => (await text(page, '#err')) === 'Something went wrong. Try again.');
  });

  test('the eye button toggles visibility, label and pressed state', async () => {
    const { page } = await env.open();
    await until(async () => (await screenOn(page)) === 'signin');
    await page.fill('#password', 'abc');
    await page.click('#eye');
    assert.deepEqual(await page.evaluate(() => [password.type, eye.getAttribute('aria-pressed'), eye.getAttribute('aria-label'), document.activeElement.id, password.selectionStart]),
      ['text', 'true', 'Hide password', 'password', 3]);
    await page.click('#eye');
    assert.deepEqual(await page.evaluate(() => [password.type, eye.getAttribute('aria-pressed'), eye.getAttribute('aria-label')]),
      ['password', 'false', 'Show password']);
  });

  test('Tab order: e-mail, password, eye, Sign in, then the links', async () => {
    const { page } = await env.open();
    await until(async () => (await screenOn(page)) === 'signin');
    await page.focus('#email');
    const order = [];
    for (let i = 0; i < 5; i++) {
      await page.keyboard.press('Tab');
      order.push(await page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['password', 'eye', 'signinBtn', 'forgot', 'create']);
    // the link still sits beside the password's label
    const [lab, link] = await page.$$eval('label[for=password], #forgot', (e) => e.map((x) => x.getBoundingClientRect().toJSON()));
    assert.ok(Math.abs(lab.top - link.top) < 4 && link.left > lab.right, JSON.stringify({ lab, link }));
  });

  test('both links open the account page', async () => {
    const { page, fake } = await env.open();
    await until(async () => (await screenOn(page)) === 'signin');
    await page.click('#forgot');
    await page.click('#create');
    await until(() => fake.named('openSite').length === 2);
    assert.deepEqual(fake.named('openSite').map((c) => c.params), [['account'], ['account']]);
  });
});

test.describe('session end', () => {
  test('three 401s at once sign out once with one message', async () => {
    const { page, fake } = await env.open({ state: signedIn(), library: library([P('a'), P('b'), P('c')]),
      handlers: { signOut: () => HOLD } });
    await page.evaluate(() => { startWatch('a'); });
    fake.on('api', () => ({ status: 401, body: null }));
    fake.on('install', () => ({ ok: false, code: 'x', message: 'no', status: 401 }));
    await page.evaluate(() => { loadLibrary(true); install('b'); getFree('c'); });
    await until(() => fake.named('signOut').length === 1);
    await page.waitForTimeout(200);
    assert.equal(fake.named('signOut').length, 1);
    assert.equal(await page.evaluate(() => watch), null);
    await fake.heldCalls('signOut')[0].complete(signedOut);
    await until(async () => (await screenOn(page)) === 'signin');
    assert.equal(await text(page, '#err'), 'Your session has ended. Sign in again.');
    assert.equal(await page.evaluate(() => plugins.length), 0);
    assert.deepEqual(await toasts(page), []);
    // a late 401 after the sign-in screen is up changes nothing
    await page.evaluate(() => sessionEnded());
    await roundTrip(page);
    assert.equal(fake.named('signOut').length, 1);
  });

  test('"Sign out" stops the watch, signs out and shows an empty sign-in', async () => {
    const { page, fake } = await env.open({ state: signedIn(), library: library([P('a', { state: 'buy' })]) });
    await page.evaluate(() => startWatch('a'));
    await page.click('.side [data-go=settings]');
    await page.click('#signOut');
    await until(async () => (await screenOn(page)) === 'signin');
    assert.equal(fake.named('signOut').length, 1);
    assert.equal(await text(page, '#err'), '');
    assert.equal(await page.evaluate(() => watch), null);
  });

  test('"Sign out" pressed twice signs out once', async () => {
    const { page, fake } = await env.open({ state: signedIn(), library: library([P('a')]), handlers: { signOut: () => HOLD } });
    await page.click('.side [data-go=settings]');
    await page.click('#signOut');
    await page.click('#signOut', { force: true });
    await page.evaluate(() => { signOutNow(); });
    await roundTrip(page);
    assert.equal(fake.named('signOut').length, 1);
    await fake.heldCalls('signOut')[0].complete(signedOut);
    await until(async () => (await screenOn(page)) === 'signin');
    // the next session can sign out again
    await page.fill('#email', 'ada@example.com');
    await page.fill('#password', 'pw');
    await page.click('#signinBtn');
    await until(async () => (await screenOn(page)) === 'app');
    await page.click('.side [data-go=settings]');
    await page.click('#signOut');
    await until(() => fake.named('signOut').length === 2);
  });

  test('a library reply of the signed-out account brings nothing back; sign-out clears news, tier and the tray count', async () => {
    const old = library([P('a', { version: '2.0.0' }), P('b')], {
      news: [{ title: 'Old news', date: '2026-03-01T10:00:00' }],
      account: { email: 'old@example.com', badge: 'vvip', pass_until: '2027-01-01' },
    });
    const fresh = library([], { account: { email: 'new@example.com', badge: null } });
    let reply = null;   // null: hold the call
    const { page, fake } = await env.open({ state: signedIn('old@example.com'), library: old,
      installed: { a: { version: '1.0.0', where: 'user' } } });
    assert.equal(fake.named('setUpdateCount').at(-1).params[0], 1);
    assert.equal(await page.$eval('#tierChip', (e) => e.hidden), false);
    fake.on('api', ([fn]) => (fn !== 'hub-library' ? { status: 200, body: { ok: true } } : reply || HOLD));
    await fake.emit('hubFocus');                         // three loads of the old session stay in flight
    await page.evaluate(() => { loadLibrary(true); loadLibrary(false); });
    await until(() => fake.heldCalls('api').length === 3);
    const [late, lateAfter, late401] = fake.heldCalls('api');

    await page.click('.side [data-go=settings]');
    await page.click('#signOut');
    await until(async () => (await screenOn(page)) === 'signin');
    const cleared = async (why) => assert.deepEqual(await page.evaluate(() => ({
      plugins: plugins.length, news: news.length, badge: account.badge, chip: tierChip.hidden, rail: railNews.hidden, nav: navUpdates.hidden,
    })), { plugins: 0, news: 0, badge: null, chip: true, rail: true, nav: true }, why);
    await cleared('after sign-out');
    assert.equal(fake.named('setUpdateCount').at(-1).params[0], 0);

    // a reply of the old session while signed out
    await late.complete({ status: 200, body: old });
    await roundTrip(page);
    await cleared('late reply on the sign-in screen');

    // and after another account signed in: neither the old library nor its 401 reach it
    reply = { status: 200, body: fresh };
    fake.on('signIn', () => signedIn('new@example.com'));
    await page.fill('#email', 'new@example.com');
    await page.fill('#password', 'pw');
    await page.click('#signinBtn');
    await until(async () => (await screenOn(page)) === 'app' && (await text(page, '#meAvatar')) === 'N');
    await until(() => fake.named('pendingPage').length === 2);
    const counts = fake.named('setUpdateCount').length;
    await lateAfter.complete({ status: 200, body: old });
    await late401.complete({ status: 401, body: null });
    await roundTrip(page);
    await page.waitForTimeout(100);
    assert.equal(await screenOn(page), 'app');
    assert.equal(fake.named('signOut').length, 1);
    assert.equal(await text(page, '#meAvatar'), 'N');
    assert.equal(await text(page, '#accEmail'), 'new@example.com');
    assert.equal(await page.evaluate(() => plugins.length), 0);
    assert.equal(await page.$eval('#tierChip', (e) => e.hidden), true);
    assert.equal(await page.$eval('#railNews', (e) => e.hidden), true);
    assert.equal(fake.named('setUpdateCount').length, counts);
  });

  test('hubFocus reloads quietly only on the app screen; always asks for the app update', async () => {
    const { page, fake } = await env.open();
    await until(async () => (await screenOn(page)) === 'signin');
    const before = fake.named('hubUpdate').length;
    await fake.emit('hubFocus');
    await until(() => fake.named('hubUpdate').length === before + 1);
    await page.waitForTimeout(100);
    assert.equal(fake.apiCalls('hub-library').length, 0);

    const app = await env.open({ state: signedIn(), library: library([P('a')]) });
    const n = app.fake.named('installedPlugins').length;
    await app.fake.emit('hubFocus');
    await until(() => app.fake.named('installedPlugins').length === n + 1);
    assert.equal(app.fake.apiCalls('hub-library').length, 2);
  });
});
