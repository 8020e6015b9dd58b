// renderAll with 1000 products in Debian's Chromium: median time of the call
// itself and of the call plus the layout it causes. Prints figures; never fails on timing.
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
  for (const v of ['home', 'store']) {
    const r = await page.evaluate(({ v, RUNS }) => {
      view(v);
      const js = [], withLayout = [];
      for (let i = 0; i < RUNS; i++) {
        let t = performance.now();
        renderAll();
        js.push(performance.now() - t);
        t = performance.now();
        renderAll();
        document.body.offsetHeight;      // force the style and layout work too
        withLayout.push(performance.now() - t);
      }
      return { js, withLayout, cards: document.querySelectorAll('.card').length };
    }, { v, RUNS });
    console.log(`view ${v}: ${r.cards} cards in the DOM; renderAll median ${median(r.js).toFixed(1)} ms, ` +
      `with layout ${median(r.withLayout).toFixed(1)} ms (goal 16 ms, ${RUNS} runs)`);
  }
} finally {
  await browser.close();
  srv.server.close();
}
