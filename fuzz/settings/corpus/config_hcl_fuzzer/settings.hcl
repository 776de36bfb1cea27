// thrum settings
apiURL = "https://api.example.test/v1"
RuleHostName = "shop-7.example.test"
accountID = "acc-0042"

metrics {
  memory = 80
  cpu = 7.5
}

process {
  condition = "^java .*-jar shop\\.jar$"
}
