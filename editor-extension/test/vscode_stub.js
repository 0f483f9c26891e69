'use strict';
// A small stand-in for the editor's API: the parts the extension uses, with
// handles for the test to change the window and the workspace.
const fs = require('fs');
const path = require('path');

class Emitter {
  constructor() {
    this.listeners = [];
    this.event = (listener) => {
      this.listeners.push(listener);
      return { dispose: () => (this.listeners = this.listeners.filter((l) => l !== listener)) };
    };
  }
  fire(value) {
    for (const listener of this.listeners) listener(value);
  }
}

const uri = (fsPath) => ({ fsPath, scheme: 'file' });

class RelativePattern {
  constructor(base, pattern) {
    this.base = base;
    this.pattern = pattern;
  }
}

function listFiles(root) {
  const out = [];
  const walk = (dir) => {
    for (const entry of fs.readdirSync(dir, { withFileTypes: true })) {
      const full = path.join(dir, entry.name);
      if (entry.isDirectory()) {
        if (entry.name !== 'node_modules' && entry.name !== '.git') walk(full);
      } else {
        out.push(full);
      }
    }
  };
  walk(root);
  return out.sort();
}

const windowState = new Emitter();
const activeEditor = new Emitter();
const folderChange = new Emitter();
const fileCreated = new Emitter();
const fileDeleted = new Emitter();
const watchers = [];

const vscode = {
  version: '1.95.0',
  env: { appName: 'Visual Studio Code' },
  RelativePattern,
  Uri: { file: uri },
  window: {
    state: { focused: true },
    activeTextEditor: undefined,
    onDidChangeWindowState: windowState.event,
    onDidChangeActiveTextEditor: activeEditor.event,
  },
  workspace: {
    workspaceFolders: [],
    onDidChangeWorkspaceFolders: folderChange.event,
    getWorkspaceFolder(target) {
      return this.workspaceFolders.find((f) => target.fsPath.startsWith(f.uri.fsPath + path.sep));
    },
    async findFiles(pattern, exclude, maxResults) {
      // The base: a workspace folder or a Uri.
      const base = pattern.base.uri ? pattern.base.uri.fsPath : pattern.base.fsPath;
      return listFiles(base).slice(0, maxResults).map(uri);
    },
    createFileSystemWatcher(glob, ignoreCreate, ignoreChange, ignoreDelete) {
      const watcher = {
        glob,
        ignores: { create: ignoreCreate, change: ignoreChange, delete: ignoreDelete },
        onDidCreate: fileCreated.event,
        onDidChange: new Emitter().event,
        onDidDelete: fileDeleted.event,
        disposed: false,
        dispose() {
          watcher.disposed = true;
        },
      };
      watchers.push(watcher);
      return watcher;
    },
  },
  // Test handles.
  test: {
    folder: (fsPath, index = 0) => ({ uri: uri(fsPath), name: path.basename(fsPath), index }),
    setFocused(focused) {
      vscode.window.state = { focused };
      windowState.fire(vscode.window.state);
    },
    openFile(fsPath) {
      vscode.window.activeTextEditor = { document: { uri: uri(fsPath) } };
      activeEditor.fire(vscode.window.activeTextEditor);
    },
    // What the editor's file watcher reports; a rename is the old name
    // deleted and the new one created.
    fileCreated: (fsPath) => fileCreated.fire(uri(fsPath)),
    fileDeleted: (fsPath) => fileDeleted.fire(uri(fsPath)),
    watchers,
  },
};

module.exports = vscode;
