'use strict';
// Reports the open workspace to Zoved's loopback endpoint: the file list of
// each workspace folder, which folder is active, and whether this window has
// focus. Zoved starts with an empty index on every launch and writes its
// signal file when its endpoint is up; a change of that file means "send
// everything again".

const fs = require('fs');
const http = require('http');
const os = require('os');
const path = require('path');
const vscode = require('vscode');

const BUNDLE_ID = 'com.zoved.radodar';
const DEFAULT_PORT = 8765;
// The endpoint takes 10,000 paths and reads at most 2 MiB of one request.
const MAX_FILES = 10000;
const MAX_BODY_BYTES = 2 * 1024 * 1024 - 4096;
const EXCLUDE = '**/{.git,node_modules,.hg,.svn}/**';
const SIGNAL_DEBOUNCE_MS = 150;

function defaultSignalFile() {
  const dataHome = process.env.XDG_DATA_HOME || path.join(os.homedir(), '.local', 'share');
  return path.join(dataHome, BUNDLE_ID, 'context', 'signal.json');
}

function hostInfo() {
  return {
    appName: String(vscode.env.appName || 'Visual Studio Code'),
    version: String(vscode.version || ''),
    platform: process.platform,
  };
}

function readSignalStamp(file) {
  try {
    const signal = JSON.parse(fs.readFileSync(file, 'utf8'));
    return signal && signal.event === 'resync' ? signal.ts : undefined;
  } catch {
    return undefined;
  }
}

// The body of one workspace post, cut so that it stays under the endpoint's
// read limit.
function workspaceBody(root, files, host) {
  let kept = files.slice(0, MAX_FILES);
  for (;;) {
    const body = JSON.stringify({ type: 'workspace', data: { root, files: kept }, host });
    if (Buffer.byteLength(body) <= MAX_BODY_BYTES || kept.length === 0) return body;
    kept = kept.slice(0, Math.floor(kept.length * 0.9));
  }
}

class Reporter {
  constructor(options = {}) {
    this.port = options.port || DEFAULT_PORT;
    this.signalFile = options.signalFile || defaultSignalFile();
    this.queue = Promise.resolve();
    this.disposables = [];
    this.lastActiveRoot = undefined;
    this.signalStamp = undefined;
    this.signalTimer = undefined;
    this.watcher = undefined;
  }

  // One request per connection, in the order they were asked for.
  post(payload) {
    const body = typeof payload === 'string' ? payload : JSON.stringify(payload);
    this.queue = this.queue.then(() => this.send(body)).catch(() => {});
    return this.queue;
  }

  send(body) {
    return new Promise((resolve) => {
      const request = http.request(
        {
          host: '127.0.0.1',
          port: this.port,
          path: '/context',
          method: 'POST',
          agent: false,
          headers: {
            'Content-Type': 'application/json',
            'Content-Length': Buffer.byteLength(body),
            Connection: 'close',
          },
          timeout: 5000,
        },
        (response) => {
          response.resume();
          response.on('end', resolve);
          response.on('error', resolve);
        },
      );
      // Zoved not running is the normal case: nothing to report.
      request.on('error', resolve);
      request.on('timeout', () => request.destroy());
      request.end(body);
    });
  }

  folders() {
    return vscode.workspace.workspaceFolders || [];
  }

  activeRoot() {
    const editor = vscode.window.activeTextEditor;
    if (editor && editor.document && editor.document.uri) {
      const folder = vscode.workspace.getWorkspaceFolder(editor.document.uri);
      if (folder) return folder.uri.fsPath;
    }
    const folders = this.folders();
    return folders.length ? folders[0].uri.fsPath : undefined;
  }

  async sendWorkspace(folder) {
    const pattern = new vscode.RelativePattern(folder, '**/*');
    const uris = await vscode.workspace.findFiles(pattern, EXCLUDE, MAX_FILES);
    const root = folder.uri.fsPath;
    const files = uris
      .map((uri) => path.relative(root, uri.fsPath).split(path.sep).join('/'))
      .filter((relative) => relative && !relative.startsWith('..'));
    return this.post(workspaceBody(root, files, hostInfo()));
  }

  sendActiveWorkspace(force) {
    const root = this.activeRoot();
    if (!root || (!force && root === this.lastActiveRoot)) return this.queue;
    this.lastActiveRoot = root;
    return this.post({ type: 'activeWorkspace', data: { root }, host: hostInfo() });
  }

  sendStatus(focused) {
    return this.post({ type: 'status', data: { focused: Boolean(focused) }, host: hostInfo() });
  }

  async resync() {
    for (const folder of this.folders()) await this.sendWorkspace(folder);
    await this.sendActiveWorkspace(true);
    const state = vscode.window.state;
    return this.sendStatus(state ? state.focused : true);
  }

  watchSignal() {
    const folder = path.dirname(this.signalFile);
    const name = path.basename(this.signalFile);
    this.signalStamp = readSignalStamp(this.signalFile);
    try {
      fs.mkdirSync(folder, { recursive: true });
      // The folder, not the file: Zoved replaces the file atomically.
      this.watcher = fs.watch(folder, (event, changed) => {
        if (changed && changed.toString() !== name) return;
        clearTimeout(this.signalTimer);
        this.signalTimer = setTimeout(() => this.signalChanged(), SIGNAL_DEBOUNCE_MS);
      });
      this.watcher.on('error', () => {});
    } catch {
      this.watcher = undefined;
    }
  }

  signalChanged() {
    const stamp = readSignalStamp(this.signalFile);
    if (stamp === undefined || stamp === this.signalStamp) return;
    this.signalStamp = stamp;
    this.resync();
  }

  start() {
    this.disposables.push(
      vscode.window.onDidChangeWindowState((state) => {
        this.sendStatus(state.focused);
        if (state.focused) this.sendActiveWorkspace(false);
      }),
      vscode.window.onDidChangeActiveTextEditor(() => this.sendActiveWorkspace(false)),
      vscode.workspace.onDidChangeWorkspaceFolders((change) => {
        for (const folder of change.added || []) this.sendWorkspace(folder);
        this.sendActiveWorkspace(false);
      }),
    );
    this.watchSignal();
    return this.resync();
  }

  dispose() {
    clearTimeout(this.signalTimer);
    if (this.watcher) this.watcher.close();
    for (const disposable of this.disposables) disposable.dispose();
    this.disposables = [];
  }
}

let reporter;

function activate(context) {
  reporter = new Reporter();
  context.subscriptions.push({ dispose: () => reporter && reporter.dispose() });
  reporter.start();
}

function deactivate() {
  if (reporter) reporter.dispose();
  reporter = undefined;
}

module.exports = { activate, deactivate, Reporter, defaultSignalFile };
