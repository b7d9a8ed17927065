/*
 * Unit tests for the S3 XML helpers. They cover parsing a bucket listing page into keys and a
 * continuation token, and turning error and delete-result replies into one-line summaries. They
 * also cover building the batch-delete and multipart-completion request bodies with keys and ETags
 * escaped. Each test feeds literal XML or values and compares the exact output.
 */
#include "tasks/s3/s3_xml.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace korvel::tasks::s3 {
namespace {

using ::testing::ElementsAre;

TEST(S3Xml, ListPageKeysAndContinuation) {
  // Keys are expected in document order with their entity references decoded, so "r/a&amp;b.csv"
  // gives "r/a&b.csv". The token's "+", "/" and "=" come back unchanged.
  const auto page = parseListPage(
      R"(<?xml version="1.0" encoding="UTF-8"?><ListBucketResult><Name>b</Name><Prefix>r/</Prefix>)"
      R"(<KeyCount>2</KeyCount><IsTruncated>true</IsTruncated>)"
      R"(<Contents><Key>r/a&amp;b.csv</Key><Size>3</Size></Contents>)"
      R"(<Contents><Key>r/x/&lt;y&gt;</Key><Size>0</Size></Contents>)"
      R"(<NextContinuationToken>tok+/=</NextContinuationToken></ListBucketResult>)");
  EXPECT_THAT(page.keys, ElementsAre("r/a&b.csv", "r/x/<y>"));
  EXPECT_EQ(page.nextToken, "tok+/=");

  // IsTruncated is false here, so the token must come back empty even though a
  // NextContinuationToken element is present. A caller paging on the token therefore stops at this
  // page.
  const auto last = parseListPage(
      "<ListBucketResult><IsTruncated>false</IsTruncated><Contents><Key>k</Key></Contents>"
      "<NextContinuationToken>ignored</NextContinuationToken></ListBucketResult>");
  EXPECT_THAT(last.keys, ElementsAre("k"));
  EXPECT_EQ(last.nextToken, "");
}

TEST(S3Xml, ErrorAnswers) {
  EXPECT_EQ(errorSummary("<Error><Code>NoSuchKey</Code><Message>The specified key does not "
                         "exist.</Message><Key>k</Key></Error>"),
            "NoSuchKey: The specified key does not exist.");
  // A body with no Error element, such as a gateway's HTML page, gives an empty summary rather
  // than a failure.
  EXPECT_EQ(errorSummary("<html>bad gateway</html>"), "");
  EXPECT_EQ(deleteFailures("<DeleteResult></DeleteResult>"), "");
  // Both failures are counted, but only the first key, "a", has its code and message reported.
  EXPECT_EQ(deleteFailures("<DeleteResult><Error><Key>a</Key><Code>AccessDenied</Code>"
                           "<Message>Access Denied</Message></Error><Error><Key>b</Key>"
                           "<Code>AccessDenied</Code><Message>Access Denied</Message></Error>"
                           "</DeleteResult>"),
            "2 object(s) not deleted, the first \"a\" AccessDenied: Access Denied");
}

TEST(S3Xml, RequestBodiesEscapeKeys) {
  EXPECT_EQ(deleteRequestBody({"a<b>&'\"", "c"}),
            "<Delete><Quiet>true</Quiet><Object><Key>a&lt;b&gt;&amp;&apos;&quot;</Key></Object>"
            "<Object><Key>c</Key></Object></Delete>");
  // The quotes that are part of each ETag are escaped as &quot;. PartNumber follows the list
  // position and starts at 1.
  EXPECT_EQ(completeRequestBody({"\"e1\"", "\"e2\""}),
            "<CompleteMultipartUpload><Part><PartNumber>1</PartNumber><ETag>&quot;e1&quot;</ETag>"
            "</Part><Part><PartNumber>2</PartNumber><ETag>&quot;e2&quot;</ETag></Part>"
            "</CompleteMultipartUpload>");
}

}  // namespace
}  // namespace korvel::tasks::s3
