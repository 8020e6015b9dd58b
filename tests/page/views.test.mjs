// Cards, views, search, menus, tier, news, page requests and hostile library data.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, until, text, toasts, signedIn, library, HOLD, roundTrip } from './harness.mjs';

const env = suite(test);
const P = (slug, extra = {}) => ({ slug, title: slug.toUpperCase(), state: 'owned', installable: true, version: '1.0.0', price_gbp: 10, ...extra });
const cardSel = (grid, slug) => `#${grid} .card[data-slug="${slug}"]`;

test.describe('formatting', () => {
  test('fmtPrice, newer, cap, untilText and shortDate', async () => {
    const { page } = await env.open({ clock: new Date('2026-03-10T12:00:00') });
    const r = await page.evaluate(() => ({
      price: [29, 29.5, 0.5, undefined, 'x', -4, null, '12'].map(fmtPrice),
      newer: [['1.0.10', '1.0.9'], ['1.2', '1.2.0'], ['1.0.9', '1.0.10'], ['2', ''], [undefined, '0.0.1'], ['1.a.2', '1.0.1']].map(([a, b]) => newer(a, b)),
      cap: [cap('today'), cap(''), cap(null)],
      until: [untilText('2026-03-03'), untilText(''), untilText('garbage')],
      short: ['2026-03-10T23:30:00', '2026-03-11T08:00:00', '2026-03-09T01:00:00', '2026-03-03T10:00:00', null, 'nope'].map(shortDate),
    }));
    assert.deepEqual(r.price, ['£29', '£29.50', '£0.50', '£0', '£0', '£0', '£0', '£12']);
    assert.deepEqual(r.newer, [true, false, false, true, false, true]);
    assert.deepEqual(r.cap, ['Today', '', '']);
    assert.deepEqual(r.until, ['3 Mar 2026', '', '']);
    assert.deepEqual(r.short, ['today', 'today', 'yesterday', '3 Mar', '', '']);
  });
});

test.describe('cards', () => {
  test('kind, status chip and actions for a table of products', async () => {
    const items = [
      // [product, installed entry, kind, chip, action text]
      [P('upd', { version: '1.0.10' }), { version: '1.0.9', where: 'user' }, 'update', 'Update available', 'Update'],
      [P('same', { version: '1.0.10' }), { version: '1.0.10', where: 'user' }, 'installed', 'Up to date', 'Installed'],
      [P('noinst', { version: '9.0', installable: false }), { version: '1.0', where: 'user' }, 'installed', 'Up to date', 'Installed'],
      // Nothing states the installed version: installed, never an update.
      [P('unknown', { version: '2.0' }), { version: '0', where: 'user', versionKnown: false }, 'installed', 'Up to date', 'Installed'],
      [P('ready'), null, 'install', 'Not installed', 'Install'],
      [P('ownsoon', { coming_soon: true }), null, 'owned-soon', 'Coming soon', 'Coming soon'],
      [P('nodl', { installable: false }), null, 'owned', 'Coming soon', 'Coming soon'],
      [P('gift', { state: 'free' }), null, 'free', 'Free', 'Get free'],
      [P('paid', { state: 'buy', price_gbp: 29.5 }), null, 'buy', '£29.50', 'Buy · £29.50'],
      [P('later', { state: 'soon' }), null, 'soon', 'Coming soon', 'Coming soon'],
      [P('weird', { state: 'bogus' }), null, 'soon', 'Coming soon', 'Coming soon'],
    ];
    const installed = Object.fromEntries(items.filter((i) => i[1]).map((i) => [i[0].slug, i[1]]));
    const { page } = await env.open({ state: signedIn(), library: library(items.map((i) => i[0])), installed });
    for (const [go, grid, owned] of [['mine', 'mineGrid', true], ['store', 'storeGrid', false]]) {
      await page.click(`.side [data-go=${go}]`);
      for (const [p, , kind, chip, action] of items.filter((i) => (i[0].state === 'owned') === owned)) {
        await until(async () => (await page.$(cardSel(grid, p.slug))) !== null);
        const got = await page.$eval(cardSel(grid, p.slug), (c) => [kindOf(bySlug(c.dataset.slug)), c.querySelector('.chip').textContent, c.querySelector('.acts button').textContent.trim()]);
        assert.deepEqual(got, [kind, chip, action], p.slug);
      }
    }
    await page.click('.side [data-go=mine]');
    assert.equal(await page.$eval(cardSel('mineGrid', 'ready') + ' .acts button', (b) => b.disabled), false);
    assert.equal(await page.$eval(cardSel('mineGrid', 'ownsoon') + ' .acts button', (b) => b.disabled), true);
  });

  test('grids: home shows five, counts, empty notices, hidden store section', async () => {
    const owned = Array.from({ length: 7 }, (_, i) => P('own' + i));
    const { page } = await env.open({ state: signedIn(), library: library(owned) });
    assert.equal(await page.$$eval('#homeMine .card', (c) => c.length), 5);
    assert.equal(await text(page, '#mineCount'), '7');
    assert.ok(await page.$eval('#homeStoreSec', (e) => e.hidden));
    await page.click('.side [data-go=mine]');
    assert.equal(await page.$$eval('#mineGrid .card', (c) => c.length), 7);
    await page.click('.side [data-go=store]');
    assert.equal(await text(page, '#storeGrid'), "You've got everything. Nice.");
    await page.click('.side [data-go=home]');
    await page.evaluate(() => { plugins = []; renderAll(); });
    assert.equal(await text(page, '#homeMine'), 'No plugins yet. Get one from the store.');
    await page.click('.side [data-go=mine]');      // drawn with the new data, though it was hidden when that came
    assert.equal(await text(page, '#mineGrid'), 'No plugins yet.');
  });

  test('a re-render replaces only the cards whose markup changed; a hidden view catches up when shown', async () => {
    const lib = library([P('a'), P('b'), P('c'), P('d'), P('e', { state: 'buy', price_gbp: 5 })]);
    const { page, fake } = await env.open({ state: signedIn(), library: lib, handlers: { install: () => HOLD } });
    await page.click('.side [data-go=mine]');
    const mark = () => page.evaluate(() => document.querySelectorAll('#mineGrid .card').forEach((c, i) => { c.dataset.mark = String(i); }));
    const state = () => page.$$eval('#mineGrid .card', (cs) => cs.map((c) => [c.dataset.slug, c.dataset.mark || 'new', c.querySelector('.acts').textContent.trim()]));
    await mark();
    await page.click(cardSel('mineGrid', 'b') + ' [data-install]');
    await until(() => fake.named('install').length === 1);
    assert.deepEqual(await state(), [['a', '0', 'Install'], ['b', 'new', 'Waiting…'], ['c', '2', 'Install'], ['d', '3', 'Install']]);
    await mark();
    await fake.emit('installProgress', { slug: 'b', phase: 'download', pct: 40 });
    assert.deepEqual(await state(), [['a', '0', 'Install'], ['b', 'new', 'Downloading 40%'], ['c', '2', 'Install'], ['d', '3', 'Install']]);
    // many cards change at once, and the list changes length and order
    await page.evaluate(() => { plugins = [bySlug('d'), bySlug('c'), bySlug('a'), bySlug('e')].map((p) => ({ ...p, title: p.title + '!' })); renderAll(); });
    assert.deepEqual(await page.$$eval('#mineGrid .card h3', (h) => h.map((x) => x.textContent)), ['D!', 'C!', 'A!']);
    await page.evaluate(() => { plugins = []; renderAll(); });
    assert.equal(await text(page, '#mineGrid'), 'No plugins yet.');
    // changes while the store is hidden show when it is opened
    await page.evaluate(() => { plugins = [{ slug: 'e', title: 'E', state: 'buy', price_gbp: 7 }]; renderAll(); });
    await page.click('.side [data-go=store]');
    assert.equal(await text(page, cardSel('storeGrid', 'e') + ' .acts'), 'Buy · £7');
    await page.evaluate(() => { bySlug('e').price_gbp = 8; renderAll(); });
    assert.equal(await text(page, cardSel('storeGrid', 'e') + ' .acts'), 'Buy · £8');
    assert.equal(fake.errors.length, 0);
  });

  test('an open card menu is shown whole where it overflows its card, far down a long grid', async () => {
    const many = Array.from({ length: 60 }, (_, i) => P('p' + i));
    const { page } = await env.open({ state: signedIn(), library: library(many), installed: { p57: { version: '1.0.0', where: 'user' } } });
    await page.click('.side [data-go=mine]');
    await page.$eval('#main', (m) => { m.scrollTop = m.scrollHeight; });   // the grid draws the rows on screen
    await page.click(cardSel('mineGrid', 'p57') + ' [data-menu]');
    const hit = await page.$eval(cardSel('mineGrid', 'p57'), (card) => {
      const menu = card.querySelector('.menu');
      menu.scrollIntoView({ block: 'center' });
      const c = card.getBoundingClientRect(), m = menu.getBoundingClientRect();
      const x = m.left + m.width / 2, y = (c.bottom + m.bottom) / 2;   // below the card, inside the menu
      return { below: m.bottom > c.bottom + 20, inMenu: !!document.elementFromPoint(x, y)?.closest('.menu') };
    });
    assert.deepEqual(hit, { below: true, inMenu: true });
  });

  test('update count: first render always reports, later only changes; badge and Update all', async () => {
    const lib = library([P('a', { version: '2.0' }), P('b', { version: '2.0' }), P('c')]);
    const { page, fake } = await env.open({ state: signedIn(), library: lib, installed: { a: { version: '1.0', where: 'user' }, b: { version: '1.0', where: 'user' } } });
    await until(() => fake.named('setUpdateCount').length === 2);
    assert.deepEqual(fake.named('setUpdateCount').map((c) => c.params[0]), [0, 2]);
    assert.equal(await text(page, '#navUpdates'), '2');
    await page.click('.side [data-go=updates]');
    assert.equal(await page.$eval('#updateAll', (e) => e.hidden), false);
    assert.deepEqual(await page.$$eval('#updList .row', (rows) => rows.map((r) => r.querySelector('small').textContent)), ['1.0 → 2.0', '1.0 → 2.0']);
    await page.evaluate(() => { renderAll(); renderAll(); });
    assert.equal(fake.named('setUpdateCount').length, 2);
    await page.evaluate(() => { installed = { a: { version: '2.0', where: 'user' }, b: { version: '1.0', where: 'user' } }; renderAll(); });
    assert.equal(await page.$eval('#updateAll', (e) => e.hidden), true);
    await page.evaluate(() => { installed = {}; renderAll(); });
    assert.equal(await text(page, '#updList'), 'All your plugins are up to date.');
    assert.equal(await page.$eval('#navUpdates', (e) => e.hidden), true);
    assert.deepEqual(fake.named('setUpdateCount').map((c) => c.params[0]), [0, 2, 1, 0]);
  });

  test('artwork: lazy picture, crown placeholder when missing or broken', async () => {
    const { page, srv } = { ...(await env.open({ state: signedIn(), library: library([]) })), srv: env.srv };
    const base = srv.url;
    await page.evaluate((base) => {
      plugins = [
        { slug: 'ok', title: 'Ok', state: 'owned', installable: true, artwork_url: base + 'art/ok.png' },
        { slug: 'broken', title: 'Broken', state: 'owned', installable: true, artwork_url: base + 'art/missing.png' },
        { slug: 'none', title: 'None', state: 'owned', installable: true },
        { slug: 'js', title: 'Js', state: 'owned', installable: true, artwork_url: 'javascript:alert(1)' },
      ];
      renderAll();
    }, base);
    await until(async () => (await page.$(cardSel('homeMine', 'broken') + ' .shot .ph')) !== null);
    assert.equal(await page.$eval(cardSel('homeMine', 'ok') + ' img', (i) => i.loading), 'lazy');
    for (const s of ['none', 'js']) assert.ok(await page.$(cardSel('homeMine', s) + ' .shot .ph'), s);
  });
});

test.describe('search', () => {
  test('filters by title and tagline; switches to home from updates; badge ignores search', async () => {
    const lib = library([P('alpha', { title: 'Alpha Comp', tagline: 'Glue', version: '2' }), P('beta', { title: 'Beta Verb', tagline: 'Space' }),
      P('gamma', { title: 'Gamma', state: 'buy' })]);
    const { page } = await env.open({ state: signedIn(), library: lib, installed: { alpha: { version: '1', where: 'user' } } });
    assert.ok(await page.$eval('#searchBox', (e) => e.hidden));
    await page.click('#searchBtn');
    assert.equal(await page.evaluate(() => document.activeElement.id), 'q');
    await page.click('.side [data-go=updates]');
    await page.fill('#q', '  SPACE ');
    assert.equal(await page.evaluate(() => [current, query].join('|')), 'home|space');
    assert.deepEqual(await page.$$eval('#homeMine .card', (c) => c.map((x) => x.dataset.slug)), ['beta']);
    assert.ok(await page.$eval('#homeStoreSec', (e) => e.hidden));
    assert.equal(await text(page, '#navUpdates'), '1');
    await page.fill('#q', 'zzz');
    assert.equal(await text(page, '#homeMine'), 'Nothing matches that.');
    await page.click('.side [data-go=store]');
    assert.equal(await text(page, '#storeGrid'), 'Nothing matches that.');
    await page.click('#searchBtn');              // closing keeps the query
    assert.equal(await page.evaluate(() => query), 'zzz');
    await page.click('#searchBtn');
    await page.fill('#q', '');
    assert.equal(await page.$$eval('#storeGrid .card', (c) => c.length), 1);
  });
});

test.describe('card menu', () => {
  test('user install: version, Show in Folder, Reinstall, Uninstall; closes on Escape, outside click and view change', async () => {
    const { page, fake } = await env.open({ state: signedIn(), library: library([P('a', { version: '3.0', installable: false })]), installed: { a: { version: '2.5', where: 'user' } } });
    const open = async () => { await page.click(cardSel('homeMine', 'a') + ' [data-menu]'); await page.waitForSelector(cardSel('homeMine', 'a') + ' .menu'); };
    await open();
    assert.deepEqual(await page.$$eval(cardSel('homeMine', 'a') + ' .menu > *', (e) => e.map((x) => x.textContent)), ['Version 2.5', 'Show in Folder', 'Reinstall', 'Uninstall']);
    assert.equal(await page.getAttribute(cardSel('homeMine', 'a') + ' [data-menu]', 'aria-expanded'), 'true');
    assert.ok(await page.$eval(cardSel('homeMine', 'a'), (c) => c.classList.contains('menu-open')));
    await page.click(cardSel('homeMine', 'a') + ' .menu .mh');     // inside the menu: stays
    assert.ok(await page.$(cardSel('homeMine', 'a') + ' .menu'));
    await page.keyboard.press('Escape');
    assert.equal(await page.$(cardSel('homeMine', 'a') + ' .menu'), null);
    await open();
    await page.mouse.click(700, 700);                               // empty space
    assert.equal(await page.$(cardSel('homeMine', 'a') + ' .menu'), null);
    await open();
    await page.click('#refreshBtn');                                // another button
    assert.equal(await page.$(cardSel('homeMine', 'a') + ' .menu'), null);
    await open();
    await page.click(cardSel('homeMine', 'a') + ' [data-menu]');    // its own button toggles
    assert.equal(await page.$(cardSel('homeMine', 'a') + ' .menu'), null);
    await open();
    await page.click('text=Show in Folder');
    assert.equal(await page.$(cardSel('homeMine', 'a') + ' .menu'), null);
    await until(() => fake.named('reveal').length === 1);
    assert.deepEqual(fake.named('reveal')[0].params, ['a']);
    await open();
    await page.click('.side [data-go=mine]');
    assert.equal(await page.evaluate(() => openMenu), null);
  });

  test('an installed version nothing states reads "unknown"', async () => {
    const { page } = await env.open({ state: signedIn(), library: library([P('a', { version: '3.0' })]), installed: { a: { version: '0', where: 'user', versionKnown: false } } });
    await page.click(cardSel('homeMine', 'a') + ' [data-menu]');
    await page.waitForSelector(cardSel('homeMine', 'a') + ' .menu');
    assert.equal(await page.$eval(cardSel('homeMine', 'a') + ' .menu .mh', (e) => e.textContent), 'Version unknown');
  });

  test('system install with exclusive access: no Reinstall/Uninstall, "Own it forever" keeps it open', async () => {
    const lib = library([P('a', { access: 'pass', price_gbp: 49 })], { account: { badge: 'exclusive', pass_until: '2026-03-03' } });
    const { page, fake } = await env.open({ state: signedIn(), library: lib, installed: { a: { version: '1.0.0', where: 'system' } }, handlers: { api: ([fn]) => (fn === 'hub-library' ? { status: 200, body: lib } : { status: 500, body: {} }) } });
    assert.equal(await text(page, cardSel('homeMine', 'a') + ' .acts .own'), 'Own it forever · £49');
    assert.equal(await page.getAttribute(cardSel('homeMine', 'a') + ' .acts .own', 'title'), 'Buy A and keep it after your access ends');
    await page.click(cardSel('homeMine', 'a') + ' [data-menu]');
    assert.deepEqual(await page.$$eval(cardSel('homeMine', 'a') + ' .menu > *', (e) => e.map((x) => x.textContent)), ['Version 1.0.0', 'Show in Folder', 'Own it forever · £49']);
    await page.click(cardSel('homeMine', 'a') + ' .menu [data-buy]');
    await until(() => fake.apiCalls('hub-checkout').length === 1);
    assert.equal(await page.evaluate(() => openMenu), 'a');
  });
});

test.describe('account tier', () => {
  test('chip, tooltip, ring and pass tag per badge', async () => {
    const { page } = await env.open({ state: signedIn(), library: library([P('a', { access: 'pass' })]) });
    const cases = [
      [{ badge: 'owner' }, { hidden: false, text: '', label: 'Owner', title: 'Owner: every plugin, always', pass: null, haspass: false }],
      [{ badge: 'vvip', pass_until: '2026-03-03' }, { hidden: false, text: 'EXCLUSIVE', label: 'Exclusive access', title: 'Exclusive access until 3 Mar 2026', pass: ['VVIP access', 'Until 3 Mar 2026'], haspass: true }],
      [{ badge: 'exclusive', pass_until: '2026-03-03' }, { hidden: false, text: 'EXCLUSIVE', label: 'Exclusive access', title: 'Exclusive access until 3 Mar 2026', pass: ['Exclusive access', 'Until 3 Mar 2026'], haspass: true }],
      [{ badge: 'ultra' }, { hidden: true, pass: null, haspass: false }],
      [null, { hidden: true, pass: null, haspass: false }],
    ];
    for (const [acc, want] of cases) {
      const got = await page.evaluate((acc) => {
        setAccount(acc); renderAll();
        const chip = document.getElementById('tierChip');
        const tag = document.querySelector('#homeMine .pass');
        return { hidden: chip.hidden, text: chip.textContent, label: chip.getAttribute('aria-label'), title: chip.title,
          pass: tag ? [tag.title, tag.textContent] : null, haspass: document.body.classList.contains('haspass') };
      }, acc);
      if (want.hidden) { assert.equal(got.hidden, true); assert.equal(got.pass, null); assert.equal(got.haspass, false); continue; }
      assert.deepEqual(got, want, JSON.stringify(acc));
    }
  });
});

test.describe('news', () => {
  test('six items in both lists, pictures, dates, links; rail hidden when none', async () => {
    const items = Array.from({ length: 8 }, (_, i) => ({ title: 'N' + i, date: '2026-03-10T09:00:00', url: i === 0 ? 'https://site.test/post' : undefined, body: i === 1 ? 'Body text' : undefined }));
    items[2].date = '2026-03-09T09:00:00';
    const lib = library([P('a')], { news: items });
    const { page, fake } = await env.open({ state: signedIn(), library: lib, clock: new Date('2026-03-10T12:00:00') });
    assert.equal(await page.$$eval('#newsList .news', (e) => e.length), 6);
    assert.equal(await page.$$eval('#homeNews .news', (e) => e.length), 6);
    assert.deepEqual(await page.$$eval('#newsList time', (e) => e.slice(0, 3).map((t) => t.textContent)), ['Today', 'Today', 'Yesterday']);
    assert.equal(await text(page, '#newsList .news:nth-child(2) p'), 'Body text');
    assert.equal(await page.$eval('#newsList .news:nth-child(2)', (e) => e.tagName), 'DIV');
    await page.click('#newsList button.news');
    await until(() => fake.named('openSite').length === 1);
    assert.deepEqual(fake.named('openSite')[0].params, ['https://site.test/post']);
    assert.equal(await page.$eval('#railNews', (e) => e.hidden), false);
    // home news shows only when the rail is gone
    assert.equal(await page.isVisible('#homeNewsSec'), false);
    await page.setViewportSize({ width: 900, height: 800 });
    assert.equal(await page.isVisible('#homeNewsSec'), true);
    await page.evaluate(() => { news = []; renderAll(); });
    assert.equal(await page.$eval('#railNews', (e) => e.hidden), true);
    assert.equal(await page.isVisible('#homeNewsSec'), false);
  });
});

test.describe('page requests', () => {
  test('plugin:slug reloads, shows My Plugins or Store and flashes; names and unknown pages', async () => {
    const queue = [];
    const lib = library([P('mine1'), P('shop', { state: 'buy' })]);
    const { page, fake } = await env.open({ state: signedIn(), library: lib, handlers: { pendingPage: () => ({ page: queue.shift() || '' }) } });
    const libCalls = fake.apiCalls('hub-library').length;
    queue.push('plugin:mine1');
    await fake.emit('hubShow');
    await until(async () => page.$eval(cardSel('mineGrid', 'mine1'), (c) => c.classList.contains('flash')));
    assert.equal(await page.evaluate(() => current), 'mine');
    assert.equal(fake.apiCalls('hub-library').length, libCalls + 1);
    const glow = () => page.$eval(cardSel('mineGrid', 'mine1'), (c) => [c.classList.contains('flash'), c.style.animationDelay !== '', c.querySelector('h3').textContent]);
    await page.evaluate(() => renderAll());    // the glow survives a re-render; the card left in place runs on untouched
    assert.deepEqual(await glow(), [true, false, 'MINE1']);
    await page.evaluate(() => { bySlug('mine1').title = 'Renamed'; renderAll(); });   // a new card picks the glow up part way
    assert.deepEqual(await glow(), [true, true, 'Renamed']);
    queue.push('plugin:shop');
    await fake.emit('hubShow');
    await until(async () => (await page.evaluate(() => current)) === 'store');
    await until(async () => page.$eval(cardSel('storeGrid', 'shop'), (c) => c.classList.contains('flash')));
    // a slug that no product has: the store, from another view, and no card glows
    await page.click('.side [data-go=home]');
    queue.push('plugin:nothing');
    await fake.emit('hubShow');
    await until(async () => (await page.evaluate(() => current)) === 'store');
    assert.equal(await page.evaluate(() => pendingBusy), false);
    assert.deepEqual(await page.$$eval('#storeGrid .card.flash', (c) => c.map((x) => x.dataset.slug).filter((s) => s !== 'shop')), []);
    for (const [req, want] of [['updates', 'updates'], ['settings', 'settings'], ['bogus', 'settings'], ['plugin', 'settings'], ['home', 'home']]) {
      const asked = fake.named('pendingPage').length;
      queue.push(req);
      await fake.emit('hubShow');
      await until(async () => fake.named('pendingPage').length === asked + 1 && (await page.evaluate(() => pendingBusy)) === false);
      await roundTrip(page);
      assert.equal(await page.evaluate(() => current), want, req);
    }
  });

  test('pendingBusy: a second request while one runs is not fetched', async () => {
    let release;
    const { page, fake } = await env.open({ state: signedIn(), library: library([P('a')]) });
    fake.on('pendingPage', () => new Promise((r) => { release = () => r({ page: 'store' }); }));
    await fake.emit('hubShow');
    await until(() => fake.named('pendingPage').length === 2);
    await fake.emit('hubShow');
    await roundTrip(page);
    assert.equal(fake.named('pendingPage').length, 2);
    release();
    await until(async () => (await page.evaluate(() => current)) === 'store');
  });
});

test.describe('long grids', () => {
  test('a thousand products: only rows near the screen are drawn; scrolling, search, the menu and a page request reach every card', async () => {
    const many = Array.from({ length: 1000 }, (_, i) => P('p' + i, { title: 'Plugin ' + i, tagline: 'Tagline ' + i, state: i % 2 ? 'buy' : 'owned' }));
    const installed = Object.fromEntries(many.filter((p) => p.state === 'owned').map((p) => [p.slug, { version: '1.0.0', where: 'user' }]));
    const queue = [];
    const { page, fake } = await env.open({ state: signedIn(), library: library(many), installed,
      handlers: { pendingPage: () => ({ page: queue.shift() || '' }) } });
    const drawn = (grid) => page.$$eval(`#${grid} .card`, (c) => c.map((x) => +x.dataset.slug.slice(1)));
    // the cards drawn are a run of the list, few, and cover what the main area shows
    const check = async (grid, why) => {
      const idx = await drawn(grid);
      assert.ok(idx.length >= 8 && idx.length <= 80, `${why}: ${idx.length} cards drawn`);
      const step = idx[1] - idx[0];
      assert.ok(idx.every((v, i) => i === 0 || v - idx[i - 1] === step), `${why}: not a run: ${idx}`);
      const holes = await page.$eval('#main', (m) => {
        const r = m.getBoundingClientRect(), out = [];
        for (let y = r.top + 40; y < r.bottom - 40; y += 60) {
          const e = document.elementFromPoint(r.left + 120, y);
          if (e && e.closest('.grid') && !e.closest('.card')) out.push(Math.round(y));   // blank grid where a card should be
        }
        return out;
      });
      // a sample may fall in the 14-pixel gap between rows; two in a row mean a missing card
      assert.ok(!holes.some((y, i) => i > 0 && y - holes[i - 1] <= 60), `${why}: blank grid at ${holes}`);
      return idx;
    };
    await page.click('.side [data-go=store]');
    assert.equal((await check('storeGrid', 'top'))[0], 1);
    await page.$eval('#main', (m) => { m.scrollTop = m.scrollHeight; });
    await until(async () => (await drawn('storeGrid')).includes(999));
    await check('storeGrid', 'bottom');
    const [card, grid] = await page.$$eval('#storeGrid .card[data-slug="p999"], #storeGrid', (e) => e.map((x) => x.getBoundingClientRect().bottom));
    assert.ok(Math.abs(grid - card) < 2, `the last card ends the grid: ${card} vs ${grid}`);
    await page.$eval('#main', (m) => { m.scrollTop = m.scrollHeight / 2; });
    await until(async () => (await drawn('storeGrid')).includes(501));
    await check('storeGrid', 'middle');

    // search finds a card far down the list; clearing it brings the whole list back
    await page.click('#searchBtn');
    await page.fill('#q', 'plugin 777');
    assert.deepEqual(await drawn('storeGrid'), [777]);
    await page.fill('#q', '');
    await check('storeGrid', 'after search');

    // the menu of a card deep in My Plugins opens, survives a small scroll and closes on Escape
    await page.click('.side [data-go=mine]');
    await page.$eval('#main', (m) => { m.scrollTop = m.scrollHeight * 0.6; });
    await until(async () => (await drawn('mineGrid'))[0] > 500);
    const target = (await drawn('mineGrid'))[Math.floor((await drawn('mineGrid')).length / 2)];
    await page.click(cardSel('mineGrid', 'p' + target) + ' [data-menu]');
    await page.$eval('#main', (m) => { m.scrollTop += 30; });
    await page.waitForTimeout(50);
    assert.deepEqual(await page.$$eval(cardSel('mineGrid', 'p' + target) + ' .menu > *', (e) => e.map((x) => x.textContent)),
      ['Version 1.0.0', 'Show in Folder', 'Reinstall', 'Uninstall']);
    await page.keyboard.press('Escape');
    assert.equal(await page.$(cardSel('mineGrid', 'p' + target) + ' .menu'), null);

    // a page request for a card not drawn yet scrolls to it and lights it
    await page.click('.side [data-go=home]');
    // The glow lasts 2.4 s; on a loaded machine the scroll can take about as long, so every card
    // that ever glows is recorded rather than caught in the act.
    await page.evaluate(() => {
      window.flashed = new Set();
      const note = (el) => { if (el.classList && el.classList.contains('flash')) window.flashed.add(el.dataset.slug); };
      new MutationObserver((changes) => changes.forEach((c) => { note(c.target); c.addedNodes.forEach(note); }))
        .observe(document.body, { subtree: true, childList: true, attributes: true, attributeFilter: ['class'] });
    });
    queue.push('plugin:p900');
    await fake.emit('hubShow');
    await until(async () => page.evaluate(() => window.flashed.has('p900')), { timeout: 10000 });
    await until(async () => page.$eval(cardSel('mineGrid', 'p900'), (c) => {
      const m = document.getElementById('main').getBoundingClientRect(), r = c.getBoundingClientRect();
      return r.top >= m.top && r.bottom <= m.bottom;
    }));
    await check('mineGrid', 'after the page request');
    assert.equal(fake.errors.length, 0, String(fake.errors[0]));
  });
});

test.describe('hostile library data', () => {
  // Markup that shows itself if it goes out unescaped: a script, a picture that runs code when it
  // fails to load, and an element the test looks for. Each field names itself, so a failure says
  // which one went out raw.
  const h = (field) => `<img src=x onerror="window.__pwned='${field}'"><script>window.__pwned='${field}'</script><b class="pwned">${field}</b>"'&`;

  test('markup, quotes and script render as text in every view; odd values do not break the page', async () => {
    const lib = {
      ok: true,
      plugins: [
        { slug: 'x"><b>', title: h('title'), tagline: h('tagline'), state: 'owned', installable: true, version: '2.0' + h('version'), price_gbp: -10, artwork_url: '"><img src=x onerror=window.__pwned=3>' },
        { slug: 'y"><b>', title: h('store title'), tagline: h('store tagline'), state: 'buy', price_gbp: 5 },
        { slug: 'big', title: 'Big', state: 'buy', price_gbp: 1e21 },
        { slug: 'nul', title: null, tagline: null, state: null, installable: null, version: null, price_gbp: null },
        null, 42, 'str', { title: 'no slug' }, { slug: '__proto__', title: 'Proto', state: 'owned', installable: true },
        { slug: 'constructor', title: 'Ctor', state: 'owned', installable: true },
      ],
      news: [{ title: h('news title'), body: h('news body'), date: 'not a date', url: 'javascript:window.__pwned=4', image: h('news image') }, null, 7],
      account: { email: h('email'), badge: '<b>', pass_until: h('pass until') },
    };
    const installedVersion = '1.0' + h('installed version');   // older than the library's: an update is due
    const { page, fake } = await env.open({ state: signedIn(), library: lib, settle: false, installed: { 'x"><b>': { version: installedVersion, where: 'user' } } });
    await until(async () => (await page.evaluate(() => plugins.length)) === 6);
    assert.equal(fake.errors.length, 0, String(fake.errors[0]));
    const mine = `.card[data-slug='x"><b>']`, shop = `.card[data-slug='y"><b>']`;
    const clean = async (where) => assert.deepEqual(await page.evaluate(() => [window.__pwned,
      [...document.querySelectorAll('#app .pwned, #app script, #app img[src="x"]')].map((e) => e.outerHTML)]), [undefined, []], where);
    const go = (name) => page.click(`.side [data-go=${name}]`);

    // home: cards of both kinds and the news, in the page and in the rail
    assert.equal(await text(page, `#homeMine ${mine} h3`), h('title'));
    assert.equal(await text(page, `#homeMine ${mine} .tl`), h('tagline'));
    assert.equal(await text(page, `#homeStore ${shop} h3`), h('store title'));
    assert.equal(await text(page, `#homeStore ${shop} .tl`), h('store tagline'));
    for (const list of ['#homeNews', '#newsList']) {
      assert.equal(await text(page, `${list} .news .nt b`), h('news title'), list);
      assert.equal(await text(page, `${list} .news .nt p`), h('news body'), list);
    }
    await clean('home');

    await go('mine');
    assert.equal(await text(page, `#mineGrid ${mine} h3`), h('title'));
    assert.equal(await text(page, `#mineGrid ${mine} .tl`), h('tagline'));
    assert.equal(await page.getAttribute(`#mineGrid ${mine} [data-menu]`, 'aria-label'), 'More options for ' + h('title'));
    await page.click(`#mineGrid ${mine} [data-menu]`);
    assert.equal(await page.evaluate(() => openMenu), 'x"><b>');
    assert.equal(await text(page, `#mineGrid ${mine} .menu .mh`), 'Version ' + installedVersion);
    await clean('mine');

    await go('updates');
    assert.equal(await text(page, '#navUpdates'), '1');
    assert.equal(await text(page, '#updList .row .ri b'), h('title'));
    assert.equal(await text(page, '#updList .row .ri small'), `${installedVersion} → 2.0${h('version')}`);
    assert.equal(await page.getAttribute('#updList .row [data-install]', 'data-install'), 'x"><b>');
    await clean('updates');

    await go('store');
    assert.equal(await text(page, `#storeGrid ${shop} h3`), h('store title'));
    assert.equal(await text(page, `#storeGrid ${shop} .tl`), h('store tagline'));
    assert.equal(await text(page, `#storeGrid ${shop} .acts`), 'Buy · £5');
    await clean('store');

    await go('settings');
    assert.equal(await text(page, '#accEmail'), h('email'));
    assert.equal(await page.$eval('#tierChip', (e) => e.hidden), true);
    await clean('settings');

    // search results: from settings the search goes to home, with both hostile cards matching
    await page.click('#searchBtn');
    await page.fill('#q', 'pwned');
    assert.equal(await page.evaluate(() => current), 'home');
    assert.deepEqual(await page.$$eval('#homeMine .card h3', (e) => e.map((x) => x.textContent)), [h('title')]);
    assert.deepEqual(await page.$$eval('#homeStore .card h3', (e) => e.map((x) => x.textContent)), [h('store title')]);
    await clean('search');

    assert.equal(await page.evaluate(() => fmtPrice(bySlug('big').price_gbp)), '£1e+21');
    // '__proto__' / 'constructor' are not installed because Object has such keys
    assert.deepEqual(await page.evaluate(() => ['__proto__', 'constructor'].map((s) => kindOf(bySlug(s)))), ['install', 'install']);
    await page.waitForTimeout(200);   // a failed picture's handler would have run by now
    await clean('at the end');
    assert.equal(fake.errors.length, 0, String(fake.errors[0]));
    assert.deepEqual(await toasts(page), []);
  });
});
