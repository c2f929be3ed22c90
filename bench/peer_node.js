// SPDX-License-Identifier: MIT
// The readers of DuckDB and Polars, for compare.py: each loads the file into
// an in-memory table of string columns, with no header and every core, and
// prints the row count, the non-null cell count and the fastest load time.
//   node peer_node.js duckdb|polars FILE REPS COLUMNS [ragged]
// COLUMNS is the widest row's field count (Polars takes the width of its
// first row otherwise, and drops the fields past it); "ragged" lets rows be
// shorter (DuckDB pads them with nulls only when asked, and refuses to with
// quoted line feeds in parallel). Both read an empty field as a null, so the
// cell count of data with empty fields is below the field count.
"use strict";

const path = require("path");
const modules = path.join(__dirname, "node", "node_modules");

async function duckdb(file, ragged) {
    const { DuckDBInstance } = require(path.join(modules, "@duckdb", "node-api"));
    const instance = await DuckDBInstance.create(":memory:");
    const connection = await instance.connect();
    const quoted = "'" + file.replace(/'/g, "''") + "'";
    const start = process.hrtime.bigint();
    await connection.run("CREATE TABLE t AS SELECT * FROM read_csv(" + quoted +
        ", header = false, all_varchar = true, delim = ',', quote = '\"', escape = '\"', new_line = '\\n'" +
        (ragged ? ", null_padding = true" : "") + ")");
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const rows = Number((await (await connection.run("SELECT count(*) FROM t")).getRows())[0][0]);
    const columns = (await (await connection.run("DESCRIBE t")).getRows()).map((r) => '"' + r[0] + '"');
    const cells = columns.map((c) => "count(" + c + ")").join(" + ");
    const fields = Number((await (await connection.run("SELECT " + cells + " FROM t")).getRows())[0][0]);
    await connection.run("DROP TABLE t");
    connection.closeSync();
    return { rows, fields, seconds };
}

async function polars(file, ragged, columns) {
    const pl = require(path.join(modules, "nodejs-polars"));
    const schema = {};
    for (let i = 1; i <= columns; ++i) {
        schema["column_" + i] = pl.Utf8;
    }
    const start = process.hrtime.bigint();
    let frame = pl.readCSV(file, { hasHeader: false, schema, sep: ",", quoteChar: '"', truncateRaggedLines: ragged });
    const seconds = Number(process.hrtime.bigint() - start) / 1e9;
    const rows = frame.height;
    const nulls = frame.nullCount().row(0).reduce((a, b) => a + Number(b), 0);
    const fields = rows * frame.width - nulls;
    frame = null;
    return { rows, fields, seconds };
}

async function main() {
    const [engine, file, reps, columns, ragged] = process.argv.slice(2);
    const load = { duckdb, polars }[engine];
    if (!load || !file || !(Number(columns) > 0)) {
        console.error("usage: node peer_node.js duckdb|polars FILE REPS COLUMNS [ragged]");
        process.exit(2);
    }
    let best = null;
    for (let i = 0; i < Math.max(1, Number(reps)); ++i) {
        const result = await load(file, ragged === "ragged", Number(columns));
        if (best === null || result.seconds < best.seconds) {
            best = result;
        }
    }
    console.log("rows=" + best.rows + " fields=" + best.fields + " seconds=" + best.seconds.toFixed(6));
}

main().catch((error) => {
    console.error(error);
    process.exit(1);
});
