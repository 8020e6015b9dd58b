// Installs, progress, removal, claims, purchases and refresh.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, until, text, toasts, signedIn, library, HOLD, roundTrip } from './harness.mjs';

const env = suite(test);
const P = (slug, extra = {}) => ({ slug, title: slug[0].toUpperCase() + slug.slice(1), state: 'owned', installable: true, version: '2.0.0', price_gbp: 10, ...extra });
const acts = (page, slug) => text(page, `#mineGrid .card[data-slug="${slug}"] .acts`);
const jobBar = async (page) => ({ hidden: await page.$eval('#job', (e) => e.hidden), text: await text(page, '#jobText'), pct: await text(page, '#jobPct'), fill: await page.$eval('#jobFill', (e) => e.style.width) });

test.describe('install', () => {
  test('three installs: waiting cards, job bar, progress clamping, toasts one after another', async () => {
    const lib = library([P('alpha'), P('beta'), P('gamma')]);
    const { page, fake } = await env.open({ state: signedIn(), library: lib, installed: { gamma: { version: '1.0.0', where: 'user' } }, handlers: { install: () => HOLD } });
    await page.click('.side [data-go=mine]');
    for (const s of ['alpha', 'beta']) await page.click(`#mineGrid .card[data-slug="${s}"] [data-install]`);
    await page.click('#mineGrid .card[data-slug="gamma"] [data-install]');
    await page.evaluate(() => install('alpha'));                  // a second click does nothing
    await roundTrip(page);
    assert.deepEqual(fake.named('install').map((c) => c.params[0]), ['alpha', 'beta', 'gamma']);
    for (const s of ['alpha', 'beta', 'gamma']) assert.equal(await acts(page, s), 'Waiting…');
    assert.deepEqual(await jobBar(page), { hidden: false, text: 'Installing 3 plugins · Alpha…', pct: '', fill: '0%' });

    await fake.emit('installProgress', { slug: 'beta', phase: 'download', pct: 100.4 });
    assert.equal(await acts(page, 'beta'), 'Downloading 100%');
    assert.deepEqual(await jobBar(page), { hidden: false, text: 'Installing 3 plugins · Beta…', pct: '100%', fill: '100%' });
    for (const [pct, want] of [[-3, '0%'], [41.6, '42%'], ['x', '0%'], [undefined, '0%'], [1e9, '100%']]) {
      await fake.emit('installProgress', { slug: 'beta', phase: 'download', pct });
      assert.equal((await jobBar(page)).pct, want, String(pct));
    }
    await fake.emit('installProgress', { slug: 'beta', phase: 'install', pct: 100 });
    assert.equal(await acts(page, 'beta'), 'Installing…');
    // events without a job, a slug or a payload change nothing
    await fake.emit('installProgress', { slug: 'nobody', phase: 'download', pct: 5 });
    await fake.emit('installProgress', { phase: 'download', pct: 5 });
    await fake.emit('installProgress');
    assert.equal(await page.evaluate(() => Object.keys(jobs).join()), 'alpha,beta,gamma');
    assert.equal(fake.errors.length, 0);

    const [a, b, g] = fake.heldCalls('install');
    fake.installed = { alpha: { version: '2.0.0', where: 'user' }, gamma: { version: '1.0.0', where: 'user' } };
    await a.complete({ ok: true, version: '2.0.0' });
    await until(async () => (await toasts(page)).length === 1);
    assert.deepEqual((await toasts(page))[0], { text: 'Alpha is installed. Restart your DAW to see it.', kind: 'good' });
    assert.equal(await acts(page, 'alpha'), 'Installed');
    await b.complete({ ok: false, code: 'download_failed', message: 'The download stopped. Try again.', status: 0 });
    await until(async () => (await toasts(page)).length === 2);
    assert.deepEqual((await toasts(page))[1], { text: 'The download stopped. Try again.', kind: 'bad' });
    assert.equal(await acts(page, 'beta'), 'Install');
    // a failure part way leaves what was placed on disk: the installed list is read again
    const reads = fake.named('installedPlugins').length;
    await page.evaluate(() => { install('beta'); });
    await until(() => fake.heldCalls('install').length === 2);
    fake.installed = { ...fake.installed, beta: { version: '2.0.0', where: 'user' } };
    await fake.heldCalls('install').at(-1).complete({ ok: false, code: 'install_failed', message: 'Could not place the plugin.' });
    await until(async () => (await toasts(page)).length === 3);
    assert.equal(fake.named('installedPlugins').length, reads + 1);
    assert.equal(await acts(page, 'beta'), 'Installed');
    await g.complete({ ok: true, version: '2.0.0' });
    await until(async () => (await toasts(page)).length === 4);
    assert.equal((await toasts(page))[3].text, 'Gamma is up to date. Restart your DAW to see it.');
    assert.equal((await jobBar(page)).hidden, true);
  });

  test('a finished card stays busy until the installed list is read again: no stale redraw, no second install', async () => {
    const { page, fake } = await env.open({ state: signedIn(), library: library([P('alpha'), P('beta')]), handlers: { install: () => HOLD } });
    await page.click('.side [data-go=mine]');
    await page.click('#mineGrid .card[data-slug="alpha"] [data-install]');
    await page.click('#mineGrid .card[data-slug="beta"] [data-install]');
    await until(() => fake.heldCalls('install').length === 2);
    fake.on('installedPlugins', () => HOLD);
    await fake.heldCalls('install')[0].complete({ ok: true, version: '2.0.0' });
    await until(() => fake.heldCalls('installedPlugins').length === 1);
    // the next install's progress redraws the grid while the list is being read
    await fake.emit('installProgress', { slug: 'beta', phase: 'download', pct: 30 });
    assert.equal(await acts(page, 'beta'), 'Downloading 30%');
    assert.equal(await page.$('#mineGrid .card[data-slug="alpha"] [data-install]'), null);
    assert.notEqual(await acts(page, 'alpha'), 'Install');
    assert.equal((await jobBar(page)).text, 'Downloading Beta…');
    await page.evaluate(() => { install('alpha'); });
    await roundTrip(page);
    assert.equal(fake.named('install').length, 2);
    await fake.heldCalls('installedPlugins')[0].complete({ ok: true, plugins: { alpha: { version: '2.0.0', where: 'user' } } });
    await until(async () => (await acts(page, 'alpha')) === 'Installed');
    assert.deepEqual((await toasts(page)).map((t) => t.text), ['Alpha is installed. Restart your DAW to see it.']);
  });

  test('a failure without a message uses the fallback; toasts leave after 3.8 s each', async () => {
    const { page, fake } = await env.open({ state: signedIn(), library: library([P('alpha'), P('beta')]), handlers: { install: () => HOLD }, clock: new Date('2026-03-10T12:00:00') });
    await page.evaluate(() => { install('alpha'); install('beta'); });
    await until(() => fake.heldCalls('install').length === 2);
    await fake.heldCalls('install')[0].complete({ ok: false });
    await until(async () => (await toasts(page)).length === 1);
    await page.clock.runFor(2000);
    await fake.heldCalls('install')[0].complete(null);
    await until(async () => (await toasts(page)).length === 2);
    assert.deepEqual((await toasts(page)).map((t) => t.text), ["Couldn't install that. Try again.", "Couldn't install that. Try again."]);
    await page.clock.runFor(1900);
    assert.equal((await toasts(page)).length, 1);
    await page.clock.runFor(2000);
    assert.equal((await toasts(page)).length, 0);
  });

  test('Update all installs every update in library order; the bar says Updating', async () => {
    const lib = library([P('one'), P('two'), P('three'), P('four')]);
    const installed = { one: { version: '1.0', where: 'user' }, three: { version: '1.0', where: 'user' }, four: { version: '2.0.0', where: 'user' } };
    const { page, fake } = await env.open({ state: signedIn(), library: lib, installed, handlers: { install: () => HOLD } });
    await page.click('.side [data-go=updates]');
    await page.click('#updateAll');
    await until(() => fake.named('install').length === 2);
    assert.deepEqual(fake.named('install').map((c) => c.params[0]), ['one', 'three']);
    assert.equal((await jobBar(page)).text, 'Updating 2 plugins · One…');
  });
});

test.describe('uninstall', () => {
  test('no confirmation, "Removing…", waits behind an install, toasts', async () => {
    // The native side runs installs and removals one at a time, in the order of the calls:
    // a job's gate opens only when the one before it has answered.
    let tail = Promise.resolve();
    const gates = {};
    const queued = (params) => {
      const job = tail.then(() => new Promise((resolve) => { gates[params[0]] = resolve; }));
      tail = job.catch(() => {});
      return job;
    };
    const { page, fake } = await env.open({ state: signedIn(), library: library([P('alpha'), P('beta')]),
      installed: { alpha: { version: '1.0', where: 'user' }, beta: { version: '2.0.0', where: 'user' } }, handlers: { install: queued, uninstall: queued } });
    await page.click('.side [data-go=mine]');
    await page.click('#mineGrid .card[data-slug="alpha"] [data-install]');
    await page.click('#mineGrid .card[data-slug="beta"] [data-menu]');
    await page.click('#mineGrid .card[data-slug="beta"] [data-uninstall]');
    await until(() => fake.named('uninstall').length === 1);
    assert.equal(await acts(page, 'beta'), 'Removing…');
    assert.equal(await page.evaluate(() => openMenu), null);
    assert.equal((await jobBar(page)).text, 'Updating 2 plugins · Beta…');
    assert.deepEqual(Object.keys(gates), ['alpha']);             // the removal waits behind the install
    await fake.emit('installProgress', { slug: 'alpha', phase: 'download', pct: 50 });
    assert.equal((await jobBar(page)).text, 'Updating 2 plugins · Alpha…');

    fake.installed = { alpha: { version: '2.0.0', where: 'user' }, beta: { version: '2.0.0', where: 'user' } };
    gates.alpha({ ok: true, version: '2.0.0' });
    await until(async () => (await toasts(page)).length === 1);
    assert.deepEqual((await toasts(page))[0], { text: 'Alpha is up to date. Restart your DAW to see it.', kind: 'good' });
    await until(() => gates.beta !== undefined);
    assert.equal(await acts(page, 'beta'), 'Removing…');           // still running after the install answered
    assert.equal((await jobBar(page)).text, 'Removing Beta…');

    fake.installed = { alpha: { version: '2.0.0', where: 'user' } };
    gates.beta({ ok: true });
    await until(async () => (await toasts(page)).length === 2);
    assert.deepEqual((await toasts(page))[1], { text: 'Beta was removed from this computer.', kind: 'good' });
    assert.equal(await acts(page, 'beta'), 'Install');
    assert.equal((await jobBar(page)).hidden, true);

    delete gates.beta;
    await page.evaluate(() => { installed.beta = { version: '2.0.0', where: 'user' }; renderAll(); uninstall('beta'); });
    await until(() => gates.beta !== undefined);
    gates.beta({ ok: false, code: 'busy' });
    await until(async () => (await toasts(page)).length === 3);
    assert.deepEqual((await toasts(page))[2], { text: "Couldn't remove it.", kind: 'bad' });
  });

  test('a product with a job running is not removed again: one native call per job', async () => {
    const { page, fake } = await env.open({ state: signedIn(), library: library([P('alpha'), P('beta')]),
      installed: { alpha: { version: '1.0', where: 'user' }, beta: { version: '2.0.0', where: 'user' } },
      handlers: { install: () => HOLD, uninstall: () => HOLD } });
    await page.click('.side [data-go=mine]');
    await page.click('#mineGrid .card[data-slug="beta"] [data-menu]');
    await page.click('#mineGrid .card[data-slug="beta"] [data-uninstall]');
    await until(() => fake.heldCalls('uninstall').length === 1);
    // Again while the removal runs, and a removal of a product whose install runs.
    await page.click('#mineGrid .card[data-slug="alpha"] [data-install]');
    await until(() => fake.heldCalls('install').length === 1);
    await page.evaluate(() => { uninstall('beta'); uninstall('beta'); uninstall('alpha'); });
    await roundTrip(page);
    assert.deepEqual(fake.named('uninstall').map((c) => c.params[0]), ['beta']);
    // Between the answer and the installed list being read again, the job is still finishing.
    fake.on('installedPlugins', () => HOLD);
    fake.installed = { alpha: { version: '1.0', where: 'user' } };
    await fake.heldCalls('uninstall')[0].complete({ ok: true });
    await until(() => fake.heldCalls('installedPlugins').length === 1);
    await page.evaluate(() => { uninstall('beta'); });
    await roundTrip(page);
    assert.equal(fake.named('uninstall').length, 1);
    await fake.heldCalls('installedPlugins')[0].complete({ ok: true, plugins: fake.installed });
    await until(async () => (await toasts(page)).length === 1);
    assert.deepEqual(await toasts(page), [{ text: 'Beta was removed from this computer.', kind: 'good' }]);
    assert.equal(fake.named('uninstall').length, 1);
  });
});

test.describe('claim and checkout', () => {
  test('claim: Working…, then reload, toast and install when installable', async () => {
    let owned = false;
    const lib = () => library([P('gift', { state: owned ? 'owned' : 'free' })]);
    const { page, fake } = await env.open({ state: signedIn(), library: lib(), handlers: {
      api: ([fn]) => (fn === 'hub-library' ? { status: 200, body: lib() } : HOLD),
    } });
    await page.click('#homeStore [data-get="gift"]');
    await until(() => fake.heldCalls('api').length === 1);
    assert.deepEqual(fake.heldCalls('api')[0].params, ['hub-claim', { product: 'gift' }]);
    assert.equal(await text(page, '#homeStore .card[data-slug="gift"] .acts'), 'Working…');
    owned = true;
    await fake.heldCalls('api')[0].complete({ status: 200, body: { ok: true } });
    await until(() => fake.named('install').length === 1);
    assert.deepEqual((await toasts(page))[0], { text: 'Gift is yours.', kind: 'good' });
  });

  test('a claim or an "already owned" checkout whose library reload fails does not stay on Working…', async () => {
    for (const [fn, reply, want] of [
      ['getFree', { status: 200, body: { ok: true } }, 'Get free'],
      ['buy', { status: 409, body: { ok: false, code: 'already_owned', message: 'You already own it.' } }, 'Buy · £10'],
    ]) {
      const lib = library([P('gift', { state: fn === 'getFree' ? 'free' : 'buy', installable: false })]);
      const { page, fake } = await env.open({ state: signedIn(), library: lib, handlers: {
        api: ([name]) => (name === 'hub-library' ? HOLD : reply),
      }, settle: false });
      await until(() => fake.heldCalls('api').length === 1);
      await fake.heldCalls('api')[0].complete({ status: 200, body: lib });
      await until(async () => (await page.$('#homeStore .card[data-slug="gift"]')) !== null);
      await page.evaluate((fn) => { window[fn]('gift'); }, fn);
      await until(() => fake.heldCalls('api').length === 1);       // the reload after the claim or checkout
      assert.equal(await text(page, '#homeStore .card[data-slug="gift"] .acts'), 'Working…', fn);
      await fake.heldCalls('api')[0].complete({ status: 503, body: { ok: false } });
      await until(async () => (await text(page, '#homeStore .card[data-slug="gift"] .acts')) === want);
      assert.equal(await page.evaluate(() => busySlug), null);
    }
  });

  test('claim and checkout failures: message, offline, fallbacks', async () => {
    const cases = [
      ['getFree', { status: 409, body: { ok: false, message: 'Already claimed.' } }, 'Already claimed.'],
      ['getFree', { status: 0, body: null }, "You're offline. Try again when you're connected."],
      ['getFree', { status: 500, body: { ok: false } }, 'Something went wrong. Try again.'],
      ['buy', { status: 0, body: null }, "You're offline. Try again when you're connected."],
      ['buy', { status: 500, body: 'oops' }, "Couldn't start checkout. Try again."],
      ['buy', { status: 400, body: { ok: false, message: 'Not for sale.' } }, 'Not for sale.'],
    ];
    let reply;
    const lib = library([P('gift', { state: 'free' })]);
    const { page, fake } = await env.open({ state: signedIn(), library: lib, handlers: {
      api: ([fn]) => (fn === 'hub-library' ? { status: 200, body: lib } : reply),
    } });
    for (const [i, [fn, r, want]] of cases.entries()) {
      reply = r;
      await page.evaluate((fn) => window[fn]('gift'), fn);
      await until(async () => (await toasts(page)).length === i + 1);
      assert.deepEqual((await toasts(page))[i], { text: want, kind: 'bad' }, fn + ' ' + JSON.stringify(r));
      assert.equal(await page.evaluate(() => busySlug), null);
    }
    assert.equal(fake.named('signOut').length, 0);
  });

  test('checkout: toast, Waiting…, purchase arrives and installs', async () => {
    let bought = false;
    const lib = () => library([P('verb', { state: bought ? 'owned' : 'buy', price_gbp: 29 })]);
    const { page, fake } = await env.open({ state: signedIn(), library: lib(), clock: new Date('2026-03-10T12:00:00'), handlers: {
      api: ([fn]) => (fn === 'hub-library' ? { status: 200, body: lib() } : { status: 200, body: { ok: true } }),
    } });
    await page.click('#homeStore [data-buy="verb"]');
    await until(async () => (await toasts(page)).length === 1);
    assert.deepEqual((await toasts(page))[0], { text: "Checkout's open in your browser. Come back once you've paid.", kind: 'plain' });
    assert.deepEqual(fake.apiCalls('hub-checkout')[0].params, ['hub-checkout', { product: 'verb' }]);
    assert.equal(await text(page, '#homeStore .card[data-slug="verb"] .acts'), 'Waiting…');
    assert.equal(await page.getAttribute('#homeStore .card[data-slug="verb"] .acts button', 'title'), 'Open checkout again');
    const before = fake.apiCalls('hub-library').length;
    await page.clock.runFor(4000);
    await until(() => fake.apiCalls('hub-library').length === before + 1);
    bought = true;
    await page.clock.runFor(4000);
    await until(() => fake.named('install').length === 1);
    await until(async () => (await toasts(page)).length === 2);
    assert.deepEqual((await toasts(page)).map((t) => t.text), ['Verb is yours. Installing it now.', 'Verb is installed. Restart your DAW to see it.']);
    assert.equal(await page.evaluate(() => watch), null);
  });

  test('the watch gives up after three minutes without a toast and stops polling', async () => {
    const lib = library([P('verb', { state: 'buy', price_gbp: 29 })]);
    const { page, fake } = await env.open({ state: signedIn(), library: lib, clock: new Date('2026-03-10T12:00:00'), handlers: {
      api: ([fn]) => (fn === 'hub-library' ? { status: 200, body: lib } : { status: 200, body: { ok: true } }),
    } });
    await page.click('#homeStore [data-buy="verb"]');
    await until(async () => (await text(page, '#homeStore .card[data-slug="verb"] .acts')) === 'Waiting…');
    await page.clock.runFor(176000);
    assert.equal(await text(page, '#homeStore .card[data-slug="verb"] .acts'), 'Waiting…');
    await page.clock.runFor(8000);
    await until(async () => (await text(page, '#homeStore .card[data-slug="verb"] .acts')) === 'Buy · £29');
    const polls = fake.apiCalls('hub-library').length;
    await page.clock.runFor(20000);
    await page.waitForTimeout(100);
    assert.equal(fake.apiCalls('hub-library').length, polls);
    assert.equal((await toasts(page)).length, 0);
  });

  test('a pass holder buying outright: "is yours for good." and no install', async () => {
    let bought = false;
    const lib = () => library([P('amp', bought ? {} : { access: 'pass', price_gbp: 49 })], { account: { badge: 'vvip', pass_until: '2027-01-01' } });
    const { page, fake } = await env.open({ state: signedIn(), library: lib(), installed: { amp: { version: '2.0.0', where: 'user' } }, handlers: {
      api: ([fn]) => (fn === 'hub-library' ? { status: 200, body: lib() } : { status: 200, body: { ok: true } }),
    } });
    await page.click('#homeMine [data-buy="amp"]');
    await until(async () => (await text(page, '#homeMine .card[data-slug="amp"] .acts')) === 'Waiting…');
    bought = true;
    await page.evaluate(() => loadLibrary(true));
    await until(async () => (await toasts(page)).length === 2);
    assert.deepEqual((await toasts(page))[1], { text: 'Amp is yours for good.', kind: 'good' });
    assert.equal(fake.named('install').length, 0);
  });

  test('already owned: quiet reload and the message, or "<Title> is yours." without one, as a good toast', async () => {
    for (const [reply, want] of [
      [{ ok: false, code: 'already_owned', message: 'You already own Verb.' }, 'You already own Verb.'],
      [{ ok: false, code: 'already_owned' }, 'Verb is yours.'],
      [{ ok: false, code: 'already_owned', message: '' }, 'Verb is yours.'],
    ]) {
      const lib = library([P('verb', { state: 'buy' })]);
      const { page, fake } = await env.open({ state: signedIn(), library: lib, handlers: {
        api: ([fn]) => (fn === 'hub-library' ? { status: 200, body: lib } : { status: 409, body: reply }),
      } });
      const n = fake.apiCalls('hub-library').length;
      await page.evaluate(() => buy('verb'));
      assert.deepEqual(await toasts(page), [{ text: want, kind: 'good' }], JSON.stringify(reply));
      assert.equal(fake.apiCalls('hub-library').length, n + 1);
      assert.equal(await page.evaluate(() => watch), null);
    }
  });
});

test.describe('refresh', () => {
  test('two presses while spinning start one refresh; offline refresh says so once', async () => {
    let reply = null;
    const lib = library([P('a')]);
    const { page, fake } = await env.open({ state: signedIn(), library: lib, handlers: {
      api: () => reply || { status: 200, body: lib },
    } });
    const n = fake.apiCalls('hub-library').length;
    reply = HOLD;                                    // keep the first refresh in flight
    await page.click('#refreshBtn');
    await page.click('#refreshBtn');
    await until(() => fake.heldCalls('api').length === 1);
    await page.waitForTimeout(100);
    assert.equal(fake.apiCalls('hub-library').length, n + 1);
    reply = null;
    await fake.heldCalls('api')[0].complete({ status: 200, body: lib });
    await until(async () => !(await page.$eval('#refreshBtn', (b) => b.classList.contains('spinning'))));
    reply = { status: 0, body: null };
    await page.click('#refreshBtn');
    await until(async () => (await toasts(page)).length === 1);
    await page.waitForTimeout(500);
    assert.deepEqual(await toasts(page), [{ text: "You're offline. Try again when you're connected.", kind: 'bad' }]);
    reply = { status: 0, body: lib, cached: true };
    await page.click('#refreshBtn');
    await until(async () => (await toasts(page)).length === 2);
    assert.equal((await toasts(page))[1].text, "You're offline. Try again when you're connected.");
  });
});
