CREATE TABLE V(Id INTEGER PRIMARY KEY, W TEXT);
INSERT INTO V VALUES (1, '1'), (2, '1 + 2'), (3, '2*3'), (4, ' 5'), (5, '(4)'), (6, '3');
CREATE TABLE T(Id INTEGER, Name TEXT);
INSERT INTO T VALUES (1, 'one'), (2, 'two'), (3, 'three'), (4, 'four'), (5, 'five'), (6, 'six');
