-- SQLite keeps any bytes as TEXT. A value that is not valid UTF-8 reaches the page with the
-- replacement character for each bad sequence, on the first pass and on the passes taken up
-- again, in the outer and the inner loop alike; valid values stay as they are.
CREATE TABLE T(Id INTEGER PRIMARY KEY, V TEXT);
INSERT INTO T VALUES (1, 'Grüße'), (2, CAST(x'47FF72' AS TEXT)), (3, CAST(x'4ED8C3' AS TEXT)),
  (4, CAST(x'61EDA08062' AS TEXT)), (5, CAST(x'C0AF2FE282' AS TEXT)), (6, 'Tromsø'),
  (7, CAST(x'F4908080' AS TEXT));
CREATE TABLE U(Id INTEGER, W TEXT);
INSERT INTO U VALUES (1, 'ok'), (1, CAST(x'80' AS TEXT)), (2, CAST(x'C3A9C3' AS TEXT)), (2, 'é'),
  (3, CAST(x'EFBBBF41FE' AS TEXT)), (4, 'Iñaki'), (4, CAST(x'E282ACE2' AS TEXT)), (5, CAST(x'FF' AS TEXT)), (6, CAST(x'F09F9880F09F98' AS TEXT)),
  (7, 'z');
