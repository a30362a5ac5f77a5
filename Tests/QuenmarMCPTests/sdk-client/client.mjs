// The official MCP TypeScript client against quenmar-mcp over stdio, then the command line on the
// same profile. Exits 77 (skipped) when the client package is not installed.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';

const here = dirname(fileURLToPath(import.meta.url));
if (!existsSync(join(here, 'node_modules', '@modelcontextprotocol', 'sdk'))) {
  console.log('skipped: the MCP client package is not installed (scripts/setup installs it)');
  process.exit(77);
}
const { Client } = await import('@modelcontextprotocol/sdk/client/index.js');
const { StdioClientTransport } = await import('@modelcontextprotocol/sdk/client/stdio.js');

const server = process.env.QUENMAR_MCP;
const writer = process.env.QUENMAR_MCP_TEST_PROFILE;
assert.ok(server && writer, 'QUENMAR_MCP and QUENMAR_MCP_TEST_PROFILE name the programs');

const root = mkdtempSync(join(tmpdir(), 'quenmar-mcp-sdk-'));
const folder = join(root, 'profile');
try {
  const written = spawnSync(writer, [folder], { encoding: 'utf8' });
  assert.equal(written.status, 0, written.stderr);
  const fixture = JSON.parse(written.stdout);

  const transport = new StdioClientTransport({
    command: server,
    args: [],
    env: { QUENMAR_NATIVE_DATA_DIR: folder, PATH: process.env.PATH ?? '/usr/bin:/bin' },
    stderr: 'pipe',
  });
  let serverErrors = '';
  transport.stderr?.on('data', (chunk) => { serverErrors += chunk; });
  const client = new Client({ name: 'quenmar-test', version: '1.0.0' });
  await client.connect(transport);
  assert.deepEqual(client.getServerVersion(), { name: 'Quenmar', version: '1.0.0' });

  const { tools } = await client.listTools();
  assert.deepEqual(tools.map((t) => t.name), ['quenmar_search_history', 'quenmar_read_transcript']);
  for (const tool of tools) {
    assert.equal(tool.annotations.readOnlyHint, true);
    assert.equal(tool.inputSchema.additionalProperties, false);
  }

  const search = await client.callTool({ name: 'quenmar_search_history', arguments: { query: 'WEEKLY sync', limit: 5 } });
  assert.equal(search.isError, false);
  assert.equal(search.structuredContent.total, 12);
  assert.equal(search.structuredContent.items.length, 5);
  assert.equal(search.structuredContent.nextOffset, 5);
  assert.deepEqual(JSON.parse(search.content[0].text), search.structuredContent);
  const newest = await client.callTool({ name: 'quenmar_search_history', arguments: {} });
  assert.equal(newest.structuredContent.items[0].id, fixture.longId);
  assert.match(newest.structuredContent.items[0].recordedAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$/);

  // Every page, following nextOffset with the version of the first page.
  let text = '';
  let offset = 0;
  let version;
  let pages = 0;
  for (;;) {
    const args = { id: fixture.longId, offset, limit: 7000, ...(version ? { version } : {}) };
    const page = await client.callTool({ name: 'quenmar_read_transcript', arguments: args });
    assert.equal(page.isError, false);
    const result = page.structuredContent;
    assert.equal(result.totalCharacters, 20000);
    version ??= result.version;
    assert.equal(result.version, version);
    text += result.text;
    pages += 1;
    if (result.nextOffset === undefined)
      break;
    offset = result.nextOffset;
  }
  assert.equal(pages, 3);
  assert.equal(text, fixture.longText);

  await assert.rejects(
    client.callTool({ name: 'quenmar_read_transcript', arguments: { id: fixture.longId, offset: 7000 } }),
    (error) => error.code === -32602 && /Pass the returned version/.test(error.message));
  await assert.rejects(
    client.callTool({ name: 'quenmar_search_history', arguments: { limit: 50 } }),
    (error) => error.code === -32602 && /Invalid limit\./.test(error.message));
  const missing = await client.callTool({
    name: 'quenmar_read_transcript', arguments: { id: '00000099-5EED-4A11-9B00-C0FFEE000000' } });
  assert.equal(missing.isError, true);
  assert.equal(missing.content[0].text, 'That transcript is not retained in this local history.');
  await client.close();
  assert.equal(serverErrors, '');

  // The command line on the same folder gives the same results.
  const history = spawnSync(server, ['history', 'WEEKLY sync', '--limit', '5', '--data-dir', folder], { encoding: 'utf8' });
  assert.equal(history.status, 0, history.stderr);
  assert.deepEqual(JSON.parse(history.stdout), search.structuredContent);
  const read = spawnSync(server, ['read', fixture.longId.toLowerCase(), '--offset', '14000', '--limit', '7000',
                                  '--version', version, '--data-dir', folder], { encoding: 'utf8' });
  assert.equal(read.status, 0, read.stderr);
  assert.equal(JSON.parse(read.stdout).text, [...new Intl.Segmenter().segment(fixture.longText)].slice(14000).map((s) => s.segment).join(''));
  const bad = spawnSync(server, ['read', fixture.longId, '--offset', '10', '--data-dir', folder], { encoding: 'utf8' });
  assert.equal(bad.status, 2);
  assert.equal(bad.stdout, '');
  const skill = spawnSync(server, ['skill', '--data-dir', folder], { encoding: 'utf8' });
  assert.equal(skill.status, 0);
  assert.ok(skill.stdout.includes(`history '<text>'`));
  console.log('the MCP client and the command line read the fixture profile');
} finally {
  rmSync(root, { recursive: true, force: true });
}
