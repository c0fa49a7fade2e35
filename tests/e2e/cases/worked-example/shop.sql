CREATE TABLE Customers(Id INTEGER, Name TEXT);
INSERT INTO Customers VALUES (1, 'A'), (2, 'B');
CREATE TABLE Orders(Customer INTEGER, Item TEXT);
INSERT INTO Orders VALUES (1, 'a1'), (1, 'a2'), (2, 'b1');
