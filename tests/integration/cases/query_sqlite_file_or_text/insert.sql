INSERT INTO t VALUES ('from file;two');
-- a comment after the last statement
