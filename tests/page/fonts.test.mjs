// The page's own Inter files: both load, and each draws real weights rather than
// the browser's synthesised bold.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite } from './harness.mjs';

const env = suite(test);

const LATIN = 'U+0-FF, U+131, U+152-153, U+2BB-2BC, U+2C6, U+2DA, U+2DC, U+304, U+308, U+329, U+2000-206F, U+2074, U+20AC, U+2122, U+2191, U+2193, U+2212, U+2215, U+FEFF, U+FFFD';
const LATIN_EXT = 'U+100-2AF, U+304, U+308, U+329, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF';

test.describe('fonts', () => {
  test('two Inter faces, Latin and extended Latin, each declaring 100-900, both load', async () => {
    const { page } = await env.open();
    const faces = await page.evaluate(async () => {
      await document.fonts.load('400 16px Inter', 'Ab');
      await document.fonts.load('700 16px Inter', 'ŁźȘ');
      return [...document.fonts].filter((f) => f.family.replace(/"/g, '') === 'Inter')
        .map((f) => ({ weight: f.weight, range: f.unicodeRange, status: f.status }));
    });
    assert.deepEqual(faces, [
      { weight: '100 900', range: LATIN, status: 'loaded' },
      { weight: '100 900', range: LATIN_EXT, status: 'loaded' },
    ]);
  });

  test('text grows wider with each weight in both files, so no weight is faked', async () => {
    const { page } = await env.open();
    const widths = await page.evaluate(async () => {
      const samples = { latin: 'Pelko Plugin Hub 0123', ext: 'ŁŹŠĐŽ ĘĄĆŃ ȘȚ ẞ' };
      const out = {};
      for (const [name, sample] of Object.entries(samples)) {
        out[name] = [];
        for (const w of [300, 400, 500, 600, 700, 800]) {
          await document.fonts.load(`${w} 40px Inter`, sample);
          const s = document.createElement('span');
          s.style.cssText = `font:${w} 40px Inter,monospace;white-space:pre;position:absolute`;
          s.textContent = sample;
          document.body.appendChild(s);
          out[name].push(s.getBoundingClientRect().width);
          s.remove();
        }
      }
      return out;
    });
    for (const [name, w] of Object.entries(widths)) {
      for (let i = 1; i < w.length; i++) assert.ok(w[i] > w[i - 1], `${name}: ${w.map((x) => x.toFixed(1)).join(' < ')}`);
    }
  });
});
