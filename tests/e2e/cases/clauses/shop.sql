CREATE TABLE T(Id INTEGER, Name TEXT);
INSERT INTO T VALUES (1, 'one'), (2, 'two'), (3, 'three');
