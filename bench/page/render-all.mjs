// renderAll with 1000 products in Debian's Chromium: median time of the call
// itself and of the call plus the style and layout it causes, on Home and Store.
// Prints figures; never fails on timing.
//
// The full-view grids (My Plugins, Store) draw only the rows near the screen, so "cards in the
// DOM" stays at a screenful whatever the catalogue's size. Three cases, because the page
// redraws only the cards whose markup changed:
//   unchanged  nothing changed since the last render (focus, menu close, refresh with no news)
//   one card   one card's markup changes each run (an install progress tick)
//   all cards  every card's markup changes each run (a library where every title changed)
// plus the switch to the view, which draws a grid that was last drawn with other data.
//
// Usage: node bench/page/render-all.mjs   (needs tests/page's node_modules: run `npm ci` there)
import { launch, serve, Fake, signedIn, library, until } from '../../tests/page/harness.mjs';

const N = 1000, RUNS = 40;
const states = ['owned', 'owned', 'buy', 'free', 'soon'];
const products = Array.from({ length: N }, (_, i) => ({
  slug: 'p' + i, title: 'Plugin ' + i, tagline: 'Tagline for plugin ' + i, state: states[i % 5],
  installable: i % 7 !== 0, version: '1.2.' + (i % 4), price_gbp: 10 + (i % 30) + 0.5, access: i % 11 === 0 ? 'pass' : undefined,
}));
const installed = Object.fromEntries(products.filter((_, i) => i % 3 === 0).map((p, i) => [p.slug, { version: '1.2.' + (i % 3), where: i % 2 ? 'user' : 'system' }]));
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };

const browser = await launch();
const srv = await serve();
try {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  const fake = new Fake(page);
  fake.state = signedIn();
  fake.library = library(products, { account: { badge: 'vvip', pass_until: '2027-01-01' } });
  fake.installed = installed;
  await fake.attach(srv.url);
  await until(async () => (await page.evaluate(() => plugins.length)) === N, { timeout: 20000 });
  const original = await page.evaluate(() => plugins);
  for (const v of ['home', 'store']) {
    const r = await page.evaluate(({ v, RUNS, original }) => {
      const sample = (change, act) => {
        const js = [], withLayout = [];
        for (let i = 0; i < RUNS; i++) {
          change(2 * i);
          let t = performance.now();
          act();
          js.push(performance.now() - t);
          change(2 * i + 1);
          t = performance.now();
          act();
          document.body.offsetHeight;      // force the style and layout work too
          withLayout.push(performance.now() - t);
        }
        return { js, withLayout };
      };
      // The card that changes is one the view shows: on Home, the first owned one.
      const slug = (v === 'home' ? original.find((p) => p.state === 'owned') : original.find((p) => p.state !== 'owned')).slug;
      const retitle = (n) => { plugins = original.map((p) => ({ ...p, title: p.title + ' #' + n })); };
      plugins = original;
      view(v);
      const out = {
        unchanged: sample(() => {}, renderAll),
        'one card': sample((n) => { jobs[slug] = { phase: 'download', pct: n % 100 }; }, renderAll),
      };
      delete jobs[slug];
      out['all cards'] = sample(retitle, renderAll);
      const other = v === 'home' ? 'store' : 'home';
      out['view switch'] = sample((n) => { view(other); retitle(n); }, () => view(v));
      plugins = original;
      renderAll();
      return { out, cards: document.querySelectorAll('.card').length, shown: document.querySelectorAll(`#v-${v} .card`).length };
    }, { v, RUNS, original });
    console.log(`view ${v}: ${r.shown} cards in the view, ${r.cards} in the DOM (${RUNS} runs each, goal 16 ms)`);
    for (const [name, { js, withLayout }] of Object.entries(r.out)) {
      console.log(`  ${name.padEnd(12)} renderAll median ${median(js).toFixed(1).padStart(6)} ms, with layout ${median(withLayout).toFixed(1).padStart(6)} ms`);
    }
  }
} finally {
  await browser.close();
  srv.server.close();
}
