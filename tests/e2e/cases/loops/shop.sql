CREATE TABLE One(V TEXT);
INSERT INTO One VALUES ('only');
CREATE TABLE Customers(Id INTEGER, Name TEXT);
INSERT INTO Customers VALUES (1, 'A'), (2, 'B'), (3, 'C');
CREATE TABLE Orders(Customer INTEGER, Item TEXT);
INSERT INTO Orders VALUES (1, 'a1'), (3, 'c1');
