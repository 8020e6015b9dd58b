// The warning on a card whose plug-in a music program would not load.
import test from 'node:test';
import assert from 'node:assert/strict';
import { suite, until, signedIn, library } from './harness.mjs';

const env = suite(test);
const P = (slug, extra = {}) => ({ slug, title: slug.toUpperCase(), state: 'owned', installable: true, version: '1.0.0', price_gbp: 10, ...extra });
const card = (grid, slug) => `#${grid} .card[data-slug="${slug}"]`;

// Opens the account's plug-ins with the scan's entries of `items` ([slug, installed entry or null,
// the card's note or null]) and checks each card's note; returns the page.
async function expectNotes(items) {
  const installed = Object.fromEntries(items.filter((i) => i[1]).map((i) => [i[0], i[1]]));
  const { page } = await env.open({ state: signedIn(), library: library(items.map((i) => P(i[0]))), installed });
  await page.click('.side [data-go=mine]');
  for (const [slug, , note] of items) {
    await until(async () => (await page.$(card('mineGrid', slug))) !== null);
    const got = await page.$eval(card('mineGrid', slug), (c) => {
      const w = c.querySelector('.warn');
      return w ? w.textContent : null;
    });
    assert.equal(got, note, slug);
  }
  return page;
}

test('a card warns only when the scan says a host would not see the plug-in', async () => {
  const items = [
    // [slug, installed entry, the warning or null]
    ['fine', { version: '1.0.0', where: 'user', visible: true }, null],
    ['older', { version: '1.0.0', where: 'user' }, null],   // a scan without the check: no warning
    ['broken', { version: '1.0.0', where: 'user', visible: false, reason: 'its VST3 program file is missing' },
      "Your music software won't see this plug-in: its VST3 program file is missing. Reinstall it."],
    ['system', { version: '1.0.0', where: 'system', visible: false, reason: 'the file that describes its LV2 is damaged' },
      "Your music software won't see this plug-in: the file that describes its LV2 is damaged. Reinstall it."],
    ['noreason', { version: '1.0.0', where: 'user', visible: false },
      "Your music software won't see this plug-in: some of its files are missing. Reinstall it."],
    ['hostile', { version: '1.0.0', where: 'user', visible: false, reason: '<img src=x onerror=alert(1)>' },
      "Your music software won't see this plug-in: <img src=x onerror=alert(1)>. Reinstall it."],
    ['absent', null, null],
  ];
  const page = await expectNotes(items);
  // Text, never markup.
  assert.equal(await page.$(card('mineGrid', 'hostile') + ' .warn img'), null);
});

test('a card names the system copy that music software uses in place of the one installed', async () => {
  const items = [
    // [slug, installed entry, the note or null]
    ['shadowed', { version: '1.0.0', where: 'user', visible: true, usedCopy: { folder: '/usr/lib/lv2', version: '2.1' } },
      'Your music software will use the copy in /usr/lib/lv2, version 2.1.'],
    ['noversion', { version: '1.0.0', where: 'user', visible: true, usedCopy: { folder: '/usr/local/lib/lv2', version: '' } },
      'Your music software will use the copy in /usr/local/lib/lv2.'],
    ['hostile', { version: '1.0.0', where: 'user', visible: true, usedCopy: { folder: '<b>x</b>', version: '<i>1</i>' } },
      'Your music software will use the copy in <b>x</b>, version <i>1</i>.'],
    ['junk', { version: '1.0.0', where: 'user', visible: true, usedCopy: { folder: 7 } }, null],
    ['own', { version: '1.0.0', where: 'user', visible: true }, null],
  ];
  const page = await expectNotes(items);
  assert.equal(await page.$(card('mineGrid', 'hostile') + ' .warn b'), null);
});
