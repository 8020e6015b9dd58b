// Shared test harness: the real page in Debian's Chromium with a fake native side
// that speaks the bridge's message shapes ("__juce__invoke" / "__juce__complete").
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const here = path.dirname(fileURLToPath(import.meta.url));
export const resources = path.resolve(here, '../../resources');

export const CHROMIUM_ARGS = [
  '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
];

export function launch() {
  return chromium.launch({ executablePath: '/usr/bin/chromium', headless: true, args: CHROMIUM_ARGS });
}

// A tiny static server for the page and its fonts, plus a test picture and a
// picture that always fails, so artwork paths can be exercised without a network.
const PNG_1PX = Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==', 'base64');
export function serve() {
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, 'http://x');
    if (url.pathname === '/art/ok.png') { res.writeHead(200, { 'content-type': 'image/png' }); res.end(PNG_1PX); return; }
    if (url.pathname.startsWith('/art/')) { res.writeHead(404); res.end(); return; }
    const rel = url.pathname === '/' ? 'index.html' : decodeURIComponent(url.pathname.slice(1));
    const file = path.join(resources, rel);
    if (!file.startsWith(resources) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) { res.writeHead(404); res.end(); return; }
    const type = file.endsWith('.html') ? 'text/html; charset=utf-8' : file.endsWith('.woff2') ? 'font/woff2' : 'application/octet-stream';
    res.writeHead(200, { 'content-type': type });
    fs.createReadStream(file).pipe(res);
  });
  return new Promise((resolve) => server.listen(0, '127.0.0.1', () => {
    resolve({ server, url: `http://127.0.0.1:${server.address().port}/` });
  }));
}

// ---- fake native side ----------------------------------------------------

const FAKE_BACKEND = () => {
  // Mirrors the shape of the framework's backend object.
  class Backend {
    constructor() { this.listeners = new Map(); this.nextId = 1; }
    addEventListener(id, fn) {
      if (!this.listeners.has(id)) this.listeners.set(id, new Map());
      const key = this.nextId++;
      this.listeners.get(id).set(key, fn);
      return [id, key];
    }
    removeEventListener([id, key]) { const l = this.listeners.get(id); if (l) l.delete(key); }
    emitEvent(id, payload) { window.__pelkoFakeEmit(id, JSON.parse(JSON.stringify(payload))); }
    emitByBackend(id, json) {
      const payload = json === undefined ? undefined : JSON.parse(json);
      const l = this.listeners.get(id);
      if (l) for (const fn of [...l.values()]) fn(payload);
    }
  }
  window.__JUCE__ = { backend: new Backend() };
};

export const HOLD = Symbol('hold');

export const signedOut = { ok: true, code: 'ok', message: '', signedIn: false, email: '' };
export const signedIn = (email = 'ada@example.com', code = 'ok') => ({ ok: true, code, message: '', signedIn: true, email });

export function library(plugins = [], extra = {}) {
  return { ok: true, plugins, news: [], account: { email: 'ada@example.com', badge: null, pass_until: null }, ...extra };
}

export class Fake {
  constructor(page) {
    this.page = page;
    this.calls = [];
    this.handlers = new Map();
    this.held = [];
    this.library = library();
    this.installed = {};
    this.state = signedOut;
    const self = this;
    this.defaults = {
      restore: () => self.state,
      signIn: () => signedIn(),
      signOut: () => signedOut,
      appInfo: () => ({ version: '1.2.0' }),
      hubUpdate: () => ({ version: '' }),
      checkForHubUpdates: () => true,
      openSite: () => true,
      installedPlugins: () => ({ ok: true, plugins: self.installed }),
      install: ([slug]) => ({ ok: true, version: '1.0.0', slug }),
      uninstall: () => ({ ok: true }),
      loginItem: () => false,
      setLoginItem: ([want]) => !!want,
      pendingPage: () => ({ page: '' }),
      setUpdateCount: () => true,
      reveal: () => true,
      api: ([fn]) => (fn === 'hub-library' ? { status: 200, body: self.library } : { status: 200, body: { ok: true } }),
    };
  }

  // handler(params, call) returns the result, a promise of it, or HOLD to answer later with call.complete().
  on(name, handler) { this.handlers.set(name, handler); return this; }

  async attach(url) {
    await this.page.exposeBinding('__pelkoFakeEmit', (_src, id, payload) => {
      if (id !== '__juce__invoke') return;
      const call = {
        name: payload.name, params: payload.params, id: payload.resultId, done: false,
        complete: (result) => this.complete(call, result),
      };
      this.calls.push(call);
      const h = this.handlers.get(call.name) || this.defaults[call.name];
      Promise.resolve(h ? h(call.params, call) : null).then((result) => {
        if (result === HOLD) { this.held.push(call); return; }
        if (!call.done) return this.complete(call, result === undefined ? null : result);
      }).catch(() => {});
    });
    await this.page.addInitScript(FAKE_BACKEND);
    await this.page.goto(url);
  }

  async complete(call, result) {
    call.done = true;
    await this.page.evaluate(({ id, result }) => {
      window.__JUCE__.backend.emitByBackend('__juce__complete', JSON.stringify({ promiseId: id, result }));
    }, { id: call.id, result: result === undefined ? null : result });
  }

  async emit(event, payload) {
    await this.page.evaluate(({ event, json }) => {
      window.__JUCE__.backend.emitByBackend(event, json === null ? undefined : json);
    }, { event, json: payload === undefined ? null : JSON.stringify(payload) });
  }

  named(name) { return this.calls.filter((c) => c.name === name); }
  apiCalls(fn) { return this.calls.filter((c) => c.name === 'api' && c.params[0] === fn); }
  heldCalls(name) { return this.held.filter((c) => c.name === name && !c.done); }
}

// Poll until fn stops throwing (or returns truthy), so tests wait for the page
// rather than sleeping for a guessed time.
export async function until(fn, { timeout = 4000, interval = 25 } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      const v = await fn();
      if (v !== false) return v;
      last = new Error('condition stayed false');
    } catch (e) { last = e; }
    if (Date.now() > end) throw last;
    await new Promise((r) => setTimeout(r, interval));
  }
}

// A native call the fake answers at once: when it returns, every call the page made
// before it has reached the fake, so a check that no extra call was made can follow.
export async function roundTrip(page) {
  await page.evaluate(() => callNative('roundTrip'));
}

export async function text(page, sel) {
  return page.$eval(sel, (e) => e.textContent.replace(/\s+/g, ' ').trim());
}
export async function visible(page, sel) {
  return page.$eval(sel, (e) => !!(e.offsetWidth || e.offsetHeight || e.getClientRects().length) && getComputedStyle(e).visibility !== 'hidden');
}
export async function toasts(page) {
  return page.$$eval('#toasts .toast', (els) => els.map((e) => ({ text: e.textContent, kind: e.classList.contains('good') ? 'good' : e.classList.contains('bad') ? 'bad' : 'plain' })));
}
export async function screenOn(page) {
  return page.$eval('.screen.on', (e) => e.id);
}

// One browser per test file, one fresh context per test.
export function suite(t) {
  const env = {};
  t.before(async () => {
    env.browser = await launch();
    env.srv = await serve();
  });
  t.after(async () => {
    await env.browser?.close();
    env.srv?.server.close();
  });
  // open({ state, library, installed, viewport, handlers, clock, backend: false })
  env.open = async (opts = {}) => {
    const context = await env.browser.newContext({ viewport: opts.viewport || { width: 1440, height: 900 } });
    context.setDefaultTimeout(5000);
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (e) => errors.push(e));
    if (opts.clock) await page.clock.install({ time: opts.clock });
    const fake = new Fake(page);
    fake.errors = errors;
    if (opts.state) fake.state = opts.state;
    if (opts.library) fake.library = opts.library;
    if (opts.installed) fake.installed = opts.installed;
    for (const [k, h] of Object.entries(opts.handlers || {})) fake.on(k, h);
    env.contexts = env.contexts || [];
    env.contexts.push(context);
    if (opts.backend === false) {
      await page.goto(env.srv.url);
    } else {
      await fake.attach(env.srv.url);
    }
    if (opts.state && opts.state.signedIn) await until(async () => (await screenOn(page)) === 'app');
    if (opts.settle !== false && opts.state && opts.state.signedIn) {
      await until(() => fake.named('installedPlugins').length > 0);
      await until(async () => (await page.evaluate(() => plugins.length)) >= (fake.library.plugins || []).length);
    }
    return { page, fake, context };
  };
  t.afterEach(async () => {
    for (const c of env.contexts || []) await c.close().catch(() => {});
    env.contexts = [];
  });
  return env;
}
