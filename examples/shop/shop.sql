-- The example shop: customers, their orders and the products ordered.
CREATE TABLE Customers (Id INTEGER PRIMARY KEY, Name TEXT NOT NULL, City TEXT, Since DATE);
CREATE TABLE Products (Id INTEGER PRIMARY KEY, Title TEXT NOT NULL, Price REAL NOT NULL, InStock BOOLEAN);
CREATE TABLE Orders (Id INTEGER PRIMARY KEY, Customer INTEGER NOT NULL REFERENCES Customers(Id),
                     Product INTEGER NOT NULL REFERENCES Products(Id), Quantity INTEGER NOT NULL);
CREATE INDEX OrdersByCustomer ON Orders(Customer);

INSERT INTO Customers VALUES
  (1, 'Zoë Æbeltoft', 'Århus', '2019-03-14'),
  (2, 'Jürgen Größmann', 'München', '2021-11-02'),
  (3, 'Łucja Wiśniewska', 'Łódź', '2023-06-30'),
  (4, 'Søren Kierkegård', 'København', '2024-01-08');
INSERT INTO Products VALUES
  (1, 'Crème brûlée torch', 24.5, 1),
  (2, 'Smørrebrød knife', 12.0, 1),
  (3, 'Pierogi press', 18.75, 0),
  (4, 'Brezel board', 9.9, 1);
INSERT INTO Orders VALUES
  (1, 1, 2, 3), (2, 1, 1, 1),
  (3, 2, 4, 2),
  (4, 3, 3, 1), (5, 3, 4, 5), (6, 3, 2, 1),
  (7, 4, 2, 2);
