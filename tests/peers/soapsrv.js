// usage: node soapsrv.js PORT FOLDER -> /calc (document/literal) and
// /calcrpc (rpc/literal), each with its WSDL at ?wsdl; on PORT + 1 the
// document service again, for Basic etl:etlpw only. Add with a = b = 0
// answers a SOAP fault.
const soap = require('soap');
const http = require('http');
const fs = require('fs');
const path = require('path');
const [port, folder] = process.argv.slice(2);

function add(args) {
  if (Number(args.a) === 0 && Number(args.b) === 0) {
    throw { Fault: { faultcode: 'soap:Client', faultstring: 'zeros not allowed', statusCode: 500 } };
  }
  return { sum: Number(args.a) + Number(args.b) };
}
const calc = { CalcService: { CalcPort: { Add: add, Echo: (args) => ({ text: args.text }) } } };
const calcRpc = { CalcRpcService: { CalcRpcPort: { Add: add } } };
const wsdl = (name) => fs.readFileSync(path.join(folder, name), 'utf8');

const notFound = (req, res) => { res.statusCode = 404; res.end(); };
const server = http.createServer(notFound);
server.listen(Number(port), '127.0.0.1', () => {
  soap.listen(server, '/calc', calc, wsdl('calc-document.wsdl'));
  soap.listen(server, '/calcrpc', calcRpc, wsdl('calc-rpc.wsdl'));
  console.log('soap listening on', port);
});
// The service address of this WSDL is the open port's: only the WSDL is
// behind the password here, which is what the client must send it for.
const guarded = http.createServer(notFound);
guarded.listen(Number(port) + 1, '127.0.0.1', () => {
  const service = soap.listen(guarded, '/calc', calc, wsdl('calc-document.wsdl'));
  service.authorizeConnection = (req) =>
    req.headers.authorization === 'Basic ' + Buffer.from('etl:etlpw').toString('base64');
});
