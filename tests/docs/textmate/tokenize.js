// Tokenizes a script with the KORVANE TextMate grammar through vscode-textmate and
// vscode-oniguruma, as VS Code does, with the HTML grammar (and the CSS and JavaScript grammars it
// embeds) from tm-grammars. Prints, as JSON, the scopes at each position asked for.
//   node tokenize.js NODE_MODULES GRAMMAR SCRIPT LINE:COLUMN...
// NODE_MODULES is the folder that `npm ci` filled; LINE and COLUMN count from 0, COLUMN in UTF-16
// units.
'use strict';
const fs = require('fs');
const path = require('path');

const [modules, grammarPath, scriptPath, ...positions] = process.argv.slice(2);
const textmate = require(path.join(modules, 'vscode-textmate'));
const oniguruma = require(path.join(modules, 'vscode-oniguruma'));
const grammars = path.join(modules, 'tm-grammars', 'grammars');
const byScope = {
  'text.html.korvane': grammarPath,
  'text.html.basic': path.join(grammars, 'html.json'),
  'source.css': path.join(grammars, 'css.json'),
  'source.js': path.join(grammars, 'javascript.json'),
};

async function main() {
  const wasm = fs.readFileSync(path.join(modules, 'vscode-oniguruma', 'release', 'onig.wasm'));
  await oniguruma.loadWASM(wasm.buffer.slice(wasm.byteOffset, wasm.byteOffset + wasm.byteLength));
  const registry = new textmate.Registry({
    onigLib: Promise.resolve({
      createOnigScanner: (sources) => new oniguruma.OnigScanner(sources),
      createOnigString: (text) => new oniguruma.OnigString(text),
    }),
    loadGrammar: async (scopeName) => {
      const file = byScope[scopeName];
      if (!file) return null;
      return textmate.parseRawGrammar(fs.readFileSync(file, 'utf8'), file);
    },
  });
  const grammar = await registry.loadGrammar('text.html.korvane');
  if (!grammar) throw new Error('the grammar does not load');
  const lines = fs.readFileSync(scriptPath, 'utf8').split(/\r\n|\r|\n/);
  let stack = textmate.INITIAL;
  const tokens = [];
  for (const line of lines) {
    const result = grammar.tokenizeLine(line, stack);
    tokens.push(result.tokens);
    stack = result.ruleStack;
  }
  const answer = positions.map((position) => {
    const [line, column] = position.split(':').map(Number);
    const token = tokens[line].find((t) => t.startIndex <= column && column < t.endIndex);
    return token ? token.scopes : [];
  });
  process.stdout.write(JSON.stringify(answer) + '\n');
}

main().catch((error) => {
  console.error(error.stack || String(error));
  process.exit(1);
});
