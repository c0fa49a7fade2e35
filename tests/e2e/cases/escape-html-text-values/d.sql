-- With --escape-html, a field value held as text (one that is not valid UTF-8, a real number)
-- is escaped on the page and in a define's value as a value held as UTF-8 is, on the first
-- pass and on the passes taken up again.
CREATE TABLE T(Id INTEGER PRIMARY KEY, V);
INSERT INTO T VALUES (1, '<b>ok</b> & more'), (2, CAST(x'3C623EFF263C2F623E' AS TEXT)), (3, 'x'),
  (4, CAST(x'2226FF3C' AS TEXT)), (5, 2.5), (6, CAST(x'3E3EC33C3C' AS TEXT)), (7, '"Zoë" & <Łódź>');
