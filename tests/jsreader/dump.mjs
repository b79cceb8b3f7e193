// Prints a Jet file as JSON through mdb-reader, the second reader of the
// writer's round-trip tests.
//   node dump.mjs FILE          -> {"tables": [...names], "password": text or null}
//   node dump.mjs FILE TABLE    -> {"name", "rowCount", "columns": [{name, type}], "rows": [[...]]}
// Dates come out as "YYYY-MM-DDTHH:MM:SS.mmm": mdb-reader presents Jet's
// zone-less wall-clock time as UTC, so the UTC fields are that wall clock.
import { readFileSync } from "node:fs";
import MDBReader from "mdb-reader";

const [file, tableName] = process.argv.slice(2);
if (!file) {
    process.stderr.write("usage: node dump.mjs FILE [TABLE]\n");
    process.exit(2);
}
const reader = new MDBReader(readFileSync(file));

function value(v) {
    if (v instanceof Date) return v.toISOString().replace(/Z$/, "");
    if (Buffer.isBuffer(v)) return v.toString("base64");
    return v === undefined ? null : v;
}

let out;
if (tableName === undefined) {
    out = { tables: reader.getTableNames(), password: reader.getPassword() };
} else {
    const table = reader.getTable(tableName);
    const columns = table.getColumns();
    const names = columns.map((c) => c.name);
    out = {
        name: table.name,
        rowCount: table.rowCount,
        columns: columns.map((c) => ({ name: c.name, type: c.type })),
        rows: table.getData().map((row) => names.map((n) => value(row[n]))),
    };
}
process.stdout.write(JSON.stringify(out) + "\n");
