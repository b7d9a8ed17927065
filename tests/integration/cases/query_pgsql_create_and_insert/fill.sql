INSERT INTO korvel_query_case VALUES (1, 'one');
INSERT INTO korvel_query_case VALUES (2, 'two;2');
