/*
 * Tests for reading WSDL bindings and for building and reading SOAP envelopes. WSDL text is loaded
 * from files under tests/peers and parsed into an address plus operations found by name. Those
 * operations then drive buildEnvelope, which wraps name and value pairs in the operation's body
 * element. readReply turns a response into either the inner XML of its Body or the fault string as
 * an error.
 */
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "tasks/soap/envelope.h"
#include "tasks/soap/wsdl.h"

namespace korvel::tasks::soap {
namespace {

// If the file cannot be opened, nothing is copied from the stream buffer and an empty string is
// returned. readWsdl then fails on it with its own error.
std::string peerFile(const std::string& name) {
  // Tests run from the build root, beside the source tree.
  std::ifstream in("../tests/peers/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(SoapWsdl, ReadsDocumentAndRpcBindings) {
  const auto document = readWsdl(peerFile("calc-document.wsdl"));
  ASSERT_TRUE(document.ok()) << document.error();
  EXPECT_EQ(document->address, "http://127.0.0.1:18010/calc");
  const SoapOperation* add = document->find("Add");
  ASSERT_NE(add, nullptr);
  // In the document-style binding, parameters go inside the AddRequest element, and children carry
  // the body namespace.
  EXPECT_FALSE(add->rpc);
  EXPECT_EQ(add->soapAction, "urn:korvel:calc#Add");
  EXPECT_EQ(add->elementName, "AddRequest");
  EXPECT_EQ(add->bodyNamespace, "urn:korvel:calc");
  EXPECT_TRUE(add->qualifiedChildren);
  EXPECT_EQ(document->find("Missing"), nullptr);

  const auto rpc = readWsdl(peerFile("calc-rpc.wsdl"));
  ASSERT_TRUE(rpc.ok()) << rpc.error();
  ASSERT_NE(rpc->find("Add"), nullptr);
  // The rpc file defines the same operation name with rpc set and its own body namespace.
  EXPECT_TRUE(rpc->find("Add")->rpc);
  EXPECT_EQ(rpc->find("Add")->bodyNamespace, "urn:korvel:calcrpc");
}

TEST(SoapWsdl, RefusesDocumentTypesAndBrokenDocuments) {
  // A document type declaration, here one that declares an external entity, must be refused with
  // an error mentioning "document type".
  const std::string entities =
      "<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
      "<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\">&x;</definitions>";
  const auto refused = readWsdl(entities);
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().find("document type"), std::string::npos);
  // An unclosed tag is a parse error, and a well-formed but empty definitions element is refused
  // as well.
  EXPECT_FALSE(readWsdl("<definitions").ok());
  EXPECT_FALSE(readWsdl("<definitions xmlns=\"http://schemas.xmlsoap.org/wsdl/\"/>").ok());
}

TEST(SoapEnvelope, EscapesValuesAndRefusesBadNames) {
  const SoapOperation document{.name = "Add", .soapAction = "", .rpc = false, .bodyNamespace = "urn:x",
                               .elementName = "AddRequest", .qualifiedChildren = true};
  // A carriage return is written as &#13; while the newline stays literal. XML readers normalise a
  // literal CR LF to LF, so escaping the CR keeps it in the value.
  const auto built = buildEnvelope(document, {{"a", "1 < 2 & \"3\""}, {"b", "x\r\ny"}});
  ASSERT_TRUE(built.ok());
  EXPECT_NE(built->find("<m:AddRequest xmlns:m=\"urn:x\"><m:a>1 &lt; 2 &amp; &quot;3&quot;</m:a>"
                        "<m:b>x&#13;\ny</m:b></m:AddRequest>"),
            std::string::npos);
  // In rpc style the wrapper is named after the operation itself, and the parameter elements are
  // unqualified.
  const SoapOperation rpc{.name = "Add", .soapAction = "", .rpc = true, .bodyNamespace = "urn:y"};
  EXPECT_NE(buildEnvelope(rpc, {{"a", "1"}})->find("<m:Add xmlns:m=\"urn:y\"><a>1</a></m:Add>"),
            std::string::npos);
  // A name that is no valid element name, and a value holding a control character that XML cannot
  // carry, are refused rather than escaped.
  EXPECT_FALSE(buildEnvelope(rpc, {{"a><b", "1"}}).ok());
  EXPECT_FALSE(buildEnvelope(rpc, {{"a", std::string("\x01", 1)}}).ok());
}

TEST(SoapEnvelope, RepliesGiveTheirBodyOrTheirFault) {
  const std::string ok =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Header/>"
      "<s:Body><r:AddResponse xmlns:r=\"urn:x\"><r:sum>3</r:sum></r:AddResponse></s:Body></s:Envelope>";
  // The result is the Body's content as it appears in the reply, prefix and namespace declaration
  // included.
  EXPECT_EQ(readReply(ok).value(), "<r:AddResponse xmlns:r=\"urn:x\"><r:sum>3</r:sum></r:AddResponse>");
  const std::string empty =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body/></s:Envelope>";
  // An empty Body is a successful reply with empty content. A Fault instead becomes an error
  // carrying only its faultstring.
  EXPECT_EQ(readReply(empty).value(), "");
  const std::string fault =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
      "<faultcode>s:Client</faultcode><faultstring>zeros not allowed</faultstring></s:Fault></s:Body></s:Envelope>";
  EXPECT_EQ(readReply(fault).error(), "zeros not allowed");
  EXPECT_FALSE(readReply("<html>not soap</html>").ok());
}

}  // namespace
}  // namespace korvel::tasks::soap
