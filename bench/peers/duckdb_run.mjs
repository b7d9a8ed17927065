// Runs one SQL statement in an in-memory DuckDB database.
//   node duckdb_run.mjs "COPY (...) TO 'out.csv'"
//   node duckdb_run.mjs --version
import { DuckDBInstance } from '@duckdb/node-api';

const arg = process.argv[2];
if (!arg) {
  console.error('usage: duckdb_run.mjs SQL | --version');
  process.exit(2);
}
const instance = await DuckDBInstance.create(':memory:');
const connection = await instance.connect();
const sql = arg === '--version' ? 'SELECT version()' : arg;
const result = await connection.runAndReadAll(sql);
if (arg === '--version') console.log(result.getRows()[0][0]);
connection.closeSync();
