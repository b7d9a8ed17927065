// Encrypts a workbook with a password, independently of korvel.
//   node encrypt_workbook.js agile|standard PASSWORD IN.xlsx OUT.xlsx
const fs = require('fs');
const officeCrypto = require('officecrypto-tool');

const [kind, password, input, output] = process.argv.slice(2);
const options = kind === 'standard' ? { password, type: 'standard' } : { password };
fs.writeFileSync(output, officeCrypto.encrypt(fs.readFileSync(input), options));
