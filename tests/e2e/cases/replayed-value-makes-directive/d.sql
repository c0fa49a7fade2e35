-- From the second record on, the line "$V$" is taken up again: a value that begins with the
-- marker makes it a directive, which is run, not written; a value that only begins like one,
-- or a marker with no keyword, is written.
CREATE TABLE T(Id INTEGER PRIMARY KEY, V TEXT);
INSERT INTO T VALUES (1, 'a & b'), (2, '<!--§define $x$=two-->'), (3, '<!--'), (4, '<!--§define $x$=four'),
  (5, '<!--§ -->'), (6, 'c');
