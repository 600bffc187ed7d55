// Talks to an MCP server the way agent tools do (Streamable HTTP with a
// bearer header) and prints one JSON object with what it saw.
//   node check.mjs URL TOKEN CALLS.json
// CALLS.json: [{"name": tool, "arguments": {...}}, ...]
import { readFileSync } from 'node:fs';
import { Client } from '@modelcontextprotocol/sdk/client/index.js';
import { StreamableHTTPClientTransport } from '@modelcontextprotocol/sdk/client/streamableHttp.js';

const [url, token, callsFile] = process.argv.slice(2);
const calls = JSON.parse(readFileSync(callsFile, 'utf8'));

async function connect(headers) {
  const client = new Client({ name: 'orvane-check', version: '1.0.0' });
  const transport = new StreamableHTTPClientTransport(new URL(url), { requestInit: { headers } });
  await client.connect(transport);
  return client;
}

async function refused(headers) {
  try {
    const c = await connect(headers);
    await c.close();
    return false;
  } catch (e) {
    return true;
  }
}

const out = {};
const client = await connect({ Authorization: `Bearer ${token}` });
out.server = client.getServerVersion();
const listed = await client.listTools();
out.tools = listed.tools.map((t) => ({ name: t.name, required: t.inputSchema.required ?? [] }));
out.calls = [];
for (const call of calls) {
  const r = await client.callTool({ name: call.name, arguments: call.arguments });
  out.calls.push({ name: call.name, isError: r.isError === true, text: r.content[0].text });
}
await client.close();
out.wrongTokenRefused = await refused({ Authorization: `Bearer ${'0'.repeat(64)}` });
out.missingTokenRefused = await refused({});
console.log(JSON.stringify(out));
