#!/usr/bin/env python3
"""The soaprequest job against the SOAP peer (node soap), in document/literal
and rpc/literal style.

usage: soap_jobs.py KORVEL_BINARY
"""
import xml.etree.ElementTree as ElementTree

from web_support import WebTestCase, main, toml_text

DOCUMENT = "http://127.0.0.1:18010/calc?wsdl"
RPC = "http://127.0.0.1:18010/calcrpc?wsdl"
GUARDED = "http://127.0.0.1:18011/calc?wsdl"


def package(url, job, connection="", variables=""):
    return f"""exec_workflow = "call:dump"
{variables}
[[variables]]
name = "answer"
type = "string"
value = ""

[[connections]]
id = "svc"
type = "http"
url = {toml_text(url)}
{connection}

[[jobs]]
id = "call"
name = "Call"
type = "soaprequest"
connection_id = "svc"
save_output = true
output_path = "variable::answer"
{job}

[[jobs]]
id = "dump"
type = "vartofile"
variable = "answer"
file = "answer.txt"
"""


class SoapRequestTest(WebTestCase):
    def test_both_styles_return_the_body_content(self):
        for url in (DOCUMENT, RPC):
            with self.subTest(url=url):
                run = self.run_package(package(url, 'method = "Add"\nparams = ["a", "b"]\n'
                                                    'params_value = ["1", "2"]'))
                self.assertSucceeds(run)
                answer = run.read("answer.txt")
                self.assertRegex(answer, r"^<([\w:]*)AddResponse[ >].*<([\w:]*)sum>3</\2sum></\1AddResponse>$")

    def test_values_from_variables_and_escaping(self):
        variables = """[[variables]]
name = "x"
type = "string"
value = "<a & 'b'> \\"c\\""
[[variables]]
name = "pname"
type = "string"
value = "text"
"""
        for job in ('params = ["text"]\nparams_value = ["ignored"]\nparams_value_var = ["x"]',
                    'params_var = ["pname"]\nparams_value_var = ["x"]'):
            with self.subTest(job=job):
                run = self.run_package(package(DOCUMENT, 'method_var = "op"\n' + job,
                                               variables=variables + '[[variables]]\nname = "op"\n'
                                               'type = "string"\nvalue = "Echo"\n'))
                self.assertSucceeds(run)
                echoed = ElementTree.fromstring(run.read("answer.txt"))
                self.assertEqual(echoed.find("{urn:korvel:calc}text").text, "<a & 'b'> \"c\"")

    def test_fault_is_an_error_with_its_fault_string(self):
        for url in (DOCUMENT, RPC):
            with self.subTest(url=url):
                run = self.run_package(package(url, 'method = "Add"\nparams = ["a", "b"]\n'
                                                    'params_value = ["0", "0"]'))
                self.assertFails(run, 8020, "error requesting soap method - zeros not allowed")

    def test_parameter_counts(self):
        for job in ('params = ["a", "b"]\nparams_value = ["1"]',
                    'params_var = ["p", "q"]\nparams_value_var = ["p"]'):
            with self.subTest(job=job):
                run = self.run_package(package(DOCUMENT, 'method = "Add"\n' + job))
                self.assertFails(run, 8022, "parameters values length is different")

    def test_authentication(self):
        auth = 'username = "etl"\npassword = "{}"\nauth_type = "{}"'
        job = 'method = "Add"\nparams = ["a", "b"]\nparams_value = ["4", "5"]'
        run = self.run_package(package(GUARDED, job, auth.format("etlpw", "basic")))
        self.assertSucceeds(run)
        self.assertIn("9</", run.read("answer.txt"))
        run = self.run_package(package(GUARDED, job, auth.format("wrong-etlpw", "basic")))
        self.assertFails(run, 8020)
        self.assertNotIn("etlpw", run.output)
        run = self.run_package(package(GUARDED, job, auth.format("etlpw", "digest")))
        self.assertFails(run, 8077, "digest authentication not supported in soaprequest")
        run = self.run_package(package(GUARDED, job, auth.format("etlpw", "ntlm")))
        self.assertFails(run, 8076, 'invalid authentication type "ntlm"')

    def test_failures_of_the_call(self):
        cases = [(DOCUMENT, 'method = "Divide"', 8020, 'operation "Divide" not found'),
                 ("http://127.0.0.1:18010/nothing?wsdl", 'method = "Add"', 8020, "HTTP status 404"),
                 ("http://127.0.0.1:18099/x?wsdl", 'method = "Add"', 8020, None),
                 ("http://[::1", 'method = "Add"', 8021, None)]
        for url, job, code, text in cases:
            with self.subTest(url=url, job=job):
                self.assertFails(self.run_package(package(url, job)), code, text)

    def test_time_out_against_a_peer_that_never_answers(self):
        run = self.run_package(package("http://127.0.0.1:18001/hang", 'method = "Add"', "timeout = 2"))
        self.assertFails(run, 8020, "timed out")
        self.assertLess(run.job_seconds(), 3.0)

    def test_body_to_a_file(self):
        run = self.run_package(package(DOCUMENT, 'method = "Add"\nparams = ["a", "b"]\n'
                                                 'params_value = ["20", "22"]')
                               .replace('output_path = "variable::answer"', 'output_path = "out.xml"'))
        self.assertSucceeds(run)
        self.assertIn("42</", run.read("out.xml"))


if __name__ == "__main__":
    main()
