// The reference page for the footprint benchmark: resources/index.html served over loopback (as
// tests/page/harness.mjs serves it, without needing playwright), with an in-page stand-in for the native
// side that answers the bridge's calls as the signed-in app would, with the library JSON given
// (the same reply the app gets from the local services, artwork addresses included).
// Prints "URL <address>" once listening and "SHOWN" once the page has rendered the library.
// Usage: node footprint_page.mjs LIBRARY.json
import fs from 'node:fs';
import http from 'node:http';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const resources = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../resources');

const library = fs.readFileSync(process.argv[2], 'utf8');
const email = JSON.parse(library).account?.email || 'demo@pelko.test';

// Runs in the page before its own script: window.__JUCE__.backend with the shapes the page uses.
const standIn = `
(function () {
  const library = ${library};
  const signedIn = { ok: true, code: 'ok', message: '', signedIn: true, email: ${JSON.stringify(email)} };
  const answers = {
    restore: () => signedIn, appInfo: () => ({ version: '1.2.0' }), hubUpdate: () => ({ version: '' }),
    installedPlugins: () => ({ ok: true, plugins: {} }), loginItem: () => true, pendingPage: () => ({ page: '' }),
    setUpdateCount: () => true, checkForHubUpdates: () => true, openSite: () => true, reveal: () => true,
    api: ([fn]) => (fn === 'hub-library' ? { status: 200, body: library } : { status: 200, body: { ok: true } }),
  };
  let libraryAnswered = false;
  const listeners = new Map();
  const backend = {
    addEventListener(id, fn) { if (!listeners.has(id)) listeners.set(id, new Set()); listeners.get(id).add(fn); return [id, fn]; },
    removeEventListener([id, fn]) { listeners.get(id)?.delete(fn); },
    emitEvent(id, payload) {
      if (id !== '__juce__invoke') return;
      const answer = answers[payload.name];
      const result = answer ? answer(payload.params || []) : null;
      if (payload.name === 'api' && payload.params[0] === 'hub-library') libraryAnswered = true;
      setTimeout(() => {
        for (const fn of listeners.get('__juce__complete') || []) fn({ promiseId: payload.resultId, result });
        if (libraryAnswered && !window.__shownSent) {
          window.__shownSent = true;
          requestAnimationFrame(() => requestAnimationFrame(() => fetch('/__shown')));
        }
      }, 0);
    },
  };
  window.__JUCE__ = { backend, initialisationData: {} };
})();
`;

const index = fs.readFileSync(path.join(resources, 'index.html'), 'utf8')
  .replace('<head>', '<head><script>' + standIn.replace(/<\/script>/g, '<\\/script>') + '</script>');

const server = http.createServer((req, res) => {
  const url = new URL(req.url, 'http://x');
  if (url.pathname === '/__shown') { console.log('SHOWN'); res.end(); return; }
  if (url.pathname === '/' || url.pathname === '/index.html') {
    res.writeHead(200, { 'content-type': 'text/html; charset=utf-8' });
    res.end(index);
    return;
  }
  const file = path.join(resources, decodeURIComponent(url.pathname.slice(1)));
  if (!file.startsWith(resources) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) { res.writeHead(404); res.end(); return; }
  res.writeHead(200, { 'content-type': file.endsWith('.woff2') ? 'font/woff2' : 'application/octet-stream' });
  fs.createReadStream(file).pipe(res);
});
server.listen(0, '127.0.0.1', () => console.log(`URL http://127.0.0.1:${server.address().port}/`));
