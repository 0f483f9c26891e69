'use strict';
const assert = require('node:assert/strict');
const fs = require('node:fs');
const http = require('node:http');
const Module = require('node:module');
const os = require('node:os');
const path = require('node:path');
const { test, before, after } = require('node:test');

// The extension's `require('vscode')` gets the stand-in.
const stubPath = path.join(__dirname, 'vscode_stub.js');
const resolve = Module._resolveFilename;
Module._resolveFilename = function (request, ...rest) {
  return request === 'vscode' ? stubPath : resolve.call(this, request, ...rest);
};
const zlib = require('node:zlib');
const vscode = require('vscode');

// The files of a zip archive (stored or deflated), by name.
function unzip(file) {
  const zip = fs.readFileSync(file);
  let end = zip.length - 22;
  while (end >= 0 && zip.readUInt32LE(end) !== 0x06054b50) end -= 1;
  assert.ok(end >= 0, `${file} is not a zip archive`);
  const files = new Map();
  let at = zip.readUInt32LE(end + 16);
  for (let i = zip.readUInt16LE(end + 10); i > 0; i -= 1) {
    assert.equal(zip.readUInt32LE(at), 0x02014b50);
    const method = zip.readUInt16LE(at + 10);
    const size = zip.readUInt32LE(at + 20);
    const nameLength = zip.readUInt16LE(at + 28);
    const local = zip.readUInt32LE(at + 42);
    const name = zip.toString('utf8', at + 46, at + 46 + nameLength);
    const start = local + 30 + zip.readUInt16LE(local + 26) + zip.readUInt16LE(local + 28);
    const data = zip.subarray(start, start + size);
    files.set(name, method === 8 ? zlib.inflateRawSync(data) : Buffer.from(data));
    at += 46 + nameLength + zip.readUInt16LE(at + 30) + zip.readUInt16LE(at + 32);
  }
  return files;
}

// The code the editors get: the packed extension when CTest names it (the
// build's ZovedContext.vsix), else the source folder's.
function loadExtension() {
  const vsix = process.env.ZOVED_EXTENSION_VSIX;
  if (!vsix) return require('../extension.js');
  const unpacked = fs.mkdtempSync(path.join(os.tmpdir(), 'zoved-vsix-'));
  for (const [name, data] of unzip(vsix)) {
    if (!name.startsWith('extension/') || name.endsWith('/')) continue;
    fs.mkdirSync(path.dirname(path.join(unpacked, name)), { recursive: true });
    fs.writeFileSync(path.join(unpacked, name), data);
  }
  return require(path.join(unpacked, 'extension', 'extension.js'));
}

const extension = loadExtension();
const { Reporter, defaultSignalFile, defaultTokenFile } = extension;

// The endpoint's side: every request as it arrived, answered like Zoved
// does: 401 without this launch's token.
class Endpoint {
  constructor() {
    this.requests = [];
    this.refused = 0;
    this.waiters = [];
    this.token = undefined;
    this.server = http.createServer((req, res) => {
      let body = '';
      req.setEncoding('utf8');
      req.on('data', (chunk) => (body += chunk));
      req.on('end', () => {
        if (!this.token || req.headers['x-zoved-context-token'] !== this.token) {
          this.refused += 1;
          res.writeHead(401, { 'Content-Type': 'application/json', Connection: 'close' });
          res.end('{"status":"unauthorized"}');
          return;
        }
        this.requests.push({ method: req.method, url: req.url, headers: req.headers, body: JSON.parse(body) });
        res.writeHead(200, { 'Content-Type': 'application/json', Connection: 'close' });
        res.end('{"status":"ok"}');
        this.waiters = this.waiters.filter((w) => !w());
      });
    });
  }
  listen() {
    return new Promise((done) => this.server.listen(0, '127.0.0.1', () => done(this.server.address().port)));
  }
  bodies() {
    return this.requests.map((r) => r.body);
  }
  // Resolves once `count` requests have arrived in all.
  waitFor(count, timeoutMs = 5000) {
    return new Promise((done, fail) => {
      const timer = setTimeout(() => fail(new Error(`only ${this.requests.length} of ${count} requests`)), timeoutMs);
      const check = () => {
        if (this.requests.length < count) return false;
        clearTimeout(timer);
        done(this.bodies());
        return true;
      };
      if (!check()) this.waiters.push(check);
    });
  }
  close() {
    return new Promise((done) => this.server.close(done));
  }
}

const host = { appName: 'Visual Studio Code', version: '1.95.0', platform: process.platform };
let tmp;
let endpoint;
let reporter;
let signalFile;
let tokenFile;
let project;
let other;

// What Zoved does at each launch: a new token in its runtime folder.
function launchZoved(token) {
  fs.mkdirSync(path.dirname(tokenFile), { recursive: true, mode: 0o700 });
  fs.writeFileSync(tokenFile, `${token}\n`, { mode: 0o600 });
  endpoint.token = token;
}

function pause(ms) {
  return new Promise((done) => setTimeout(done, ms));
}

function writeFiles(root, files) {
  for (const file of files) {
    fs.mkdirSync(path.dirname(path.join(root, file)), { recursive: true });
    fs.writeFileSync(path.join(root, file), '');
  }
}

before(async () => {
  tmp = fs.mkdtempSync(path.join(os.tmpdir(), 'zoved-ext-'));
  project = path.join(tmp, 'project');
  other = path.join(tmp, 'other');
  writeFiles(project, ['src/UserService.ts', 'src/components/Card.tsx', 'main.go', 'node_modules/x/index.js']);
  writeFiles(other, ['README.md']);
  signalFile = path.join(tmp, 'data', 'com.zoved.radodar', 'context', 'signal.json');
  tokenFile = path.join(tmp, 'run', 'com.zoved.radodar', 'context-token');
  vscode.workspace.workspaceFolders = [vscode.test.folder(project, 0), vscode.test.folder(other, 1)];
  endpoint = new Endpoint();
  const port = await endpoint.listen();
  launchZoved('a1b2c3d4e5f6');
  reporter = new Reporter({ port, signalFile, tokenFile, fileEventsDebounceMs: 20 });
});

after(async () => {
  reporter.dispose();
  await endpoint.close();
  fs.rmSync(tmp, { recursive: true, force: true });
});

// Sets environment variables for the length of `body`.
function withEnvironment(values, body) {
  const saved = Object.fromEntries(Object.keys(values).map((name) => [name, process.env[name]]));
  const assign = (entries) => {
    for (const [name, value] of Object.entries(entries)) {
      if (value === undefined) delete process.env[name];
      else process.env[name] = value;
    }
  };
  assign(values);
  try {
    body();
  } finally {
    assign(saved);
  }
}

test('the signal file lives in the data folder, the token in the runtime folder, under the bundle id', () => {
  withEnvironment({ XDG_DATA_HOME: '/x/data' }, () => {
    assert.equal(defaultSignalFile(), '/x/data/com.zoved.radodar/context/signal.json');
  });
  // As Zoved names its runtime folder: under the cache without a runtime directory.
  const cases = [
    [{ XDG_RUNTIME_DIR: '/run/user/1000', XDG_CACHE_HOME: '/x/cache' }, '/run/user/1000/com.zoved.radodar/context-token'],
    [{ XDG_RUNTIME_DIR: undefined, XDG_CACHE_HOME: '/x/cache' }, '/x/cache/com.zoved.radodar/run/context-token'],
    [{ XDG_RUNTIME_DIR: 'relative', XDG_CACHE_HOME: '/x/cache' }, '/x/cache/com.zoved.radodar/run/context-token'],
  ];
  for (const [environment, expected] of cases) {
    withEnvironment(environment, () => assert.equal(defaultTokenFile(), expected));
  }
});

test('on start it posts each workspace, the active workspace and the focus', async () => {
  await reporter.start();
  const bodies = await endpoint.waitFor(4);
  assert.equal(endpoint.refused, 0);
  for (const request of endpoint.requests) {
    assert.equal(request.method, 'POST');
    assert.equal(request.url, '/context');
    assert.match(request.headers['content-type'], /^application\/json/);
    assert.equal(request.headers.host, `127.0.0.1:${endpoint.server.address().port}`);
    assert.equal(request.headers.origin, undefined);
    assert.equal(request.headers['x-zoved-context-token'], 'a1b2c3d4e5f6');
  }
  assert.deepEqual(bodies, [
    {
      type: 'workspace',
      data: { root: project, files: ['main.go', 'src/UserService.ts', 'src/components/Card.tsx'] },
      host,
    },
    { type: 'workspace', data: { root: other, files: ['README.md'] }, host },
    { type: 'activeWorkspace', data: { root: project }, host },
    { type: 'status', data: { focused: true }, host },
  ]);
});

test('focus changes post a status; a newly active folder posts a hint once', async () => {
  const start = endpoint.requests.length;
  vscode.test.setFocused(false);
  vscode.test.openFile(path.join(other, 'README.md'));
  vscode.test.openFile(path.join(other, 'README.md'));
  vscode.test.setFocused(true);
  const bodies = (await endpoint.waitFor(start + 3)).slice(start);
  await new Promise((done) => setTimeout(done, 100));
  assert.equal(endpoint.requests.length, start + 3);
  assert.deepEqual(bodies, [
    { type: 'status', data: { focused: false }, host },
    { type: 'activeWorkspace', data: { root: other }, host },
    { type: 'status', data: { focused: true }, host },
  ]);
});

test('a new resync signal posts everything again; the same signal does not', async () => {
  const start = endpoint.requests.length;
  writeFiles(project, ['src/NewFile.ts']);
  const write = (ts) => {
    const temp = `${signalFile}.tmp`;
    fs.writeFileSync(temp, JSON.stringify({ event: 'resync', ts }));
    fs.renameSync(temp, signalFile);
  };
  write(1765939200000);
  const bodies = (await endpoint.waitFor(start + 4)).slice(start);
  assert.deepEqual(
    bodies.map((b) => b.type),
    ['workspace', 'workspace', 'activeWorkspace', 'status'],
  );
  assert.ok(bodies[0].data.files.includes('src/NewFile.ts'));

  // Touching the file with the same stamp is no new signal.
  write(1765939200000);
  await new Promise((done) => setTimeout(done, 600));
  assert.equal(endpoint.requests.length, start + 4);
});

test('a large workspace is cut to what the endpoint takes', async () => {
  const files = Array.from({ length: 15000 }, (_, i) => `src/deep/folder/name/file_${i}.ts`);
  const saved = vscode.workspace.findFiles;
  const big = path.join(tmp, 'big');
  vscode.workspace.findFiles = async (pattern, exclude, max) =>
    files.slice(0, max).map((f) => ({ fsPath: path.join(big, f) }));
  try {
    const start = endpoint.requests.length;
    await reporter.sendWorkspace(vscode.test.folder(big));
    const [body] = (await endpoint.waitFor(start + 1)).slice(start);
    assert.equal(body.data.files.length, 10000);
    assert.equal(body.data.files[0], 'src/deep/folder/name/file_0.ts');
  } finally {
    vscode.workspace.findFiles = saved;
  }
});

test('each request reads the token anew; without one nothing is sent', async () => {
  let start = endpoint.requests.length;
  // Zoved quit: its token is gone, and nothing goes out.
  fs.rmSync(tokenFile);
  await reporter.sendActiveWorkspace(true);
  await reporter.sendStatus(true);
  assert.equal(endpoint.requests.length, start);
  assert.equal(endpoint.refused, 0);

  // A new launch, a new token: the next request carries it.
  launchZoved('f00dfeedf00dfeed');
  await reporter.sendStatus(true);
  await endpoint.waitFor(start + 1);
  const [request] = endpoint.requests.slice(start);
  assert.equal(request.headers['x-zoved-context-token'], 'f00dfeedf00dfeed');
  assert.deepEqual(request.body, { type: 'status', data: { focused: true }, host });

  // A stale token is refused, not taken.
  start = endpoint.requests.length;
  endpoint.token = 'another-launch';
  await reporter.sendStatus(true);
  assert.equal(endpoint.requests.length, start);
  assert.equal(endpoint.refused, 1);
  launchZoved('f00dfeedf00dfeed');
});

test('while focused the status is repeated, so the focus does not expire', async () => {
  const repeating = new Reporter({ port: endpoint.server.address().port, signalFile, tokenFile, statusRefreshMs: 30 });
  const start = endpoint.requests.length;
  await repeating.sendStatus(true);
  const bodies = (await endpoint.waitFor(start + 3)).slice(start, start + 3);
  assert.deepEqual(bodies, Array(3).fill({ type: 'status', data: { focused: true }, host }));

  // Not focused: one report, no repeats.
  await repeating.sendStatus(false);
  await pause(100);
  const after = endpoint.bodies().slice(start + 3);
  assert.deepEqual(after.at(-1), { type: 'status', data: { focused: false }, host });
  const count = endpoint.requests.length;
  await pause(100);
  assert.equal(endpoint.requests.length, count);
  await repeating.dispose();
});

test('files created, renamed or deleted are reported per folder', async () => {
  const watcher = vscode.test.watchers.at(-1);
  assert.ok(watcher, 'the reporter watches the files');
  assert.deepEqual(watcher.ignores, { create: false, change: true, delete: false });

  // A rename (old name gone, new one created), a new folder with its files,
  // a deletion, a file created and deleted again, and paths never indexed.
  fs.renameSync(path.join(project, 'main.go'), path.join(project, 'server.go'));
  writeFiles(project, ['src/api/routes.ts', 'src/api/handlers/user.ts', 'node_modules/y/index.js']);
  fs.rmSync(path.join(other, 'README.md'));
  writeFiles(other, ['CHANGELOG.md']);
  const start = endpoint.requests.length;
  vscode.test.fileDeleted(path.join(project, 'main.go'));
  vscode.test.fileCreated(path.join(project, 'server.go'));
  vscode.test.fileCreated(path.join(project, 'src', 'api'));
  vscode.test.fileCreated(path.join(project, 'node_modules', 'y', 'index.js'));
  vscode.test.fileDeleted(path.join(other, 'README.md'));
  vscode.test.fileCreated(path.join(other, 'scratch.tmp'));
  vscode.test.fileCreated(path.join(tmp, 'elsewhere.txt'));

  const bodies = (await endpoint.waitFor(start + 2)).slice(start);
  await pause(100);
  assert.equal(endpoint.requests.length, start + 2);
  const sortedData = (body) => ({ ...body.data, files: [...body.data.files].sort() });
  assert.deepEqual(
    bodies.map((b) => [b.type, b.host, sortedData(b)]),
    [
      ['workspace', host, { root: project, files: ['server.go', 'src/api/handlers/user.ts', 'src/api/routes.ts'], removed: ['main.go'] }],
      ['workspace', host, { root: other, files: [], removed: ['README.md', 'scratch.tmp'] }],
    ],
  );
});

// What the window closing (its subscription) and deactivation both call.
test('going away reports the window not focused, once', async () => {
  const start = endpoint.requests.length;
  const closing = new Reporter({ port: endpoint.server.address().port, signalFile, tokenFile });
  await closing.sendStatus(true);
  await closing.dispose();
  await closing.dispose();
  const bodies = (await endpoint.waitFor(start + 2)).slice(start);
  await pause(50);
  assert.equal(endpoint.requests.length, start + 2);
  assert.deepEqual(bodies, [
    { type: 'status', data: { focused: true }, host },
    { type: 'status', data: { focused: false }, host },
  ]);
});

test('a missing endpoint is not an error', async () => {
  const quiet = new Reporter({ port: 1, signalFile, tokenFile });
  await quiet.sendStatus(true);
  await quiet.dispose();
});
