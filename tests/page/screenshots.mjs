// Screenshots of the main screens at desktop and narrow widths, for looking at.
// Usage: node screenshots.mjs [outdir]   (default /tmp/pelko-page-shots)
import fs from 'node:fs';
import path from 'node:path';
import { launch, serve, Fake, signedIn, library, until, screenOn } from './harness.mjs';

const out = path.resolve(process.argv[2] || '/tmp/pelko-page-shots');
fs.mkdirSync(out, { recursive: true });
const now = Date.now();
const day = 86400000;
const P = (slug, title, tagline, extra = {}) => ({ slug, title, tagline, state: 'owned', installable: true, version: '2.1.0', price_gbp: 29, ...extra });
const lib = library([
  P('halo', 'Halo Verb', 'Lush plate and hall reverb'),
  P('tape', 'Tape Sat', 'Warm analogue saturation', { access: 'pass', price_gbp: 49 }),
  P('glue', 'Glue Comp', 'Bus compressor'),
  P('air', 'Air EQ', 'Smooth top end', { coming_soon: true, installable: false }),
  P('drift', 'Drift', 'Chorus and ensemble', { state: 'buy', price_gbp: 19.5 }),
  P('spark', 'Spark', 'Transient shaper', { state: 'free' }),
  P('nova', 'Nova Delay', 'Tempo delays', { state: 'buy', price_gbp: 39 }),
  P('orbit', 'Orbit', 'Granular textures', { state: 'soon' }),
], {
  news: [
    { title: 'Halo Verb 2.1 is out', body: 'New shimmer mode and lower CPU use.', date: new Date(now).toISOString(), url: 'https://example.test/news/halo' },
    { title: 'Spring sale', body: 'Everything 30% off this week.', date: new Date(now - day).toISOString() },
    { title: 'Meet the team', date: new Date(now - 9 * day).toISOString() },
  ],
  account: { email: 'ada@example.com', badge: 'vvip', pass_until: new Date(now + 90 * day).toISOString().slice(0, 10) },
});
const installed = { halo: { version: '2.0.0', where: 'user' }, tape: { version: '2.1.0', where: 'user' }, glue: { version: '1.9.0', where: 'system' } };

const browser = await launch();
const srv = await serve();
try {
  for (const [tag, width, height] of [['1440', 1440, 900], ['680', 680, 1000]]) {
    // sign-in
    {
      const page = await browser.newPage({ viewport: { width, height } });
      const fake = new Fake(page);
      await fake.attach(srv.url);
      await until(async () => (await screenOn(page)) === 'signin');
      await page.fill('#email', 'ada@example.com');
      await page.evaluate(() => { err.textContent = 'Wrong email or password.'; });
      await page.evaluate(() => document.fonts.ready);
      await page.screenshot({ path: `${out}/signin-${tag}.png` });
      await page.close();
    }
    const page = await browser.newPage({ viewport: { width, height } });
    const fake = new Fake(page);
    fake.state = signedIn();
    fake.library = lib;
    fake.installed = installed;
    fake.on('hubUpdate', () => ({ version: '1.3.0' }));
    fake.on('loginItem', () => true);
    await fake.attach(srv.url);
    await until(async () => (await page.evaluate(() => plugins.length)) === lib.plugins.length);
    await page.evaluate(() => document.fonts.ready);
    await page.evaluate(() => { jobs.glue = { phase: 'download', pct: 42 }; renderAll(); toast('Halo Verb is up to date. Restart your DAW to see it.', 'good'); });
    await page.waitForTimeout(300);
    await page.screenshot({ path: `${out}/home-${tag}.png` });
    await page.evaluate(() => { view('store'); openMenu = null; });
    await page.screenshot({ path: `${out}/store-${tag}.png` });
    await page.evaluate(() => { view('mine'); openMenu = 'tape'; renderAll(); });
    await page.screenshot({ path: `${out}/mine-menu-${tag}.png` });
    await page.evaluate(() => { delete jobs.glue; installed.glue.version = '1.0'; view('updates'); });
    await page.screenshot({ path: `${out}/updates-${tag}.png` });
    await page.evaluate(() => view('settings'));
    await page.waitForTimeout(100);
    await page.screenshot({ path: `${out}/settings-${tag}.png` });
    await page.close();
  }
  console.log('screenshots in', out);
} finally {
  await browser.close();
  srv.server.close();
}
